# Fails early with a useful message when the front end's packages are missing.
if(NOT EXISTS ${FRONTEND}/node_modules/.bin/vite)
  message(FATAL_ERROR "The front end's packages are not installed: run scripts/setup.sh (npm ci in frontend/).")
endif()
