#!/usr/bin/env bash
# Every project include names its folder ("git/core/repo.hpp") and holds no "."
# or ".." anywhere in its path: a folderless or relative include, or one that
# climbs out of the folder it names ("git/core/../../jobs/x.hpp"), would reach a
# header beside it or above it without the build's module stack seeing it.
set -uo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
        'fleet-proto/*.cpp' 'fleet-proto/*.hpp' |
      xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]*"|([^"]*/)?\.\.?(/|"))' || true)
if [ -n "$bad" ]; then
  echo "Includes must name their folder and hold no . or .. in their path:" >&2
  echo "$bad" >&2
  exit 1
fi
