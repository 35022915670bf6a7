# The order in which the dynamic loader searches the window's shared objects.
#
# Most of the window's start before main is the loader looking symbols up while
# it relocates the 180 objects WebKitGTK brings: every look-up walks the global
# scope from its head (the executable, then its DT_NEEDED breadth first), and
# the objects bound to most (WebKit's speech voices, its JavaScript engine, the
# C library, ...) sit far down it. tavrin_loader_order(target) names them first
# in the target's DT_NEEDED, most bound first; call it once the target's
# libraries are all linked.
#
# The list is measured, not written down: a probe (a main that does nothing)
# linked with the same libraries is run once with LD_DEBUG=bindings and its
# objects are ranked by the bindings they take, so a package that renames an
# object or changes what it needs changes the list with it. The probe is then
# linked in that order and run again: where two objects define one symbol the
# first in the scope wins, so the order is applied only if every symbol still
# binds to the same object. On any failure nothing is reordered and configure
# says why.
#
# The result is kept in the cache with each probed object's time stamp and
# measured again when one of them changes (the objects are also configure
# dependencies, so a package update reruns cmake before the next link).

# Objects that take fewer than one in this many of the bindings stay where the
# libraries' own order puts them: each saves less than 0.1 ms.
set(TAVRIN_LOADER_ORDER_SHARE 1000)

# Runs PROBE with LD_DEBUG=bindings (and ENV, a list of VAR=value) and sets OUT
# to its binding lines without the process id, the probe's own path as "probe".
function(_tavrin_loader_bindings probe out)
  cmake_parse_arguments(B "" "" "ENV" ${ARGN})
  set(log ${probe}.bindings)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=bindings ${B_ENV} ${probe}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_FILE ${log})
  if(NOT status EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${log} lines REGEX "normal symbol")
  list(TRANSFORM lines REPLACE "^[ \t]*[0-9]+:[ \t]*" "")
  string(REPLACE "${probe} " "probe " lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Links a probe at DIR/NAME with LIBRARIES and, first of all, FIRST; sets OK.
function(_tavrin_loader_probe dir name ok)
  cmake_parse_arguments(P "" "" "LIBRARIES;FIRST" ${ARGN})
  # Every library named is kept; the compiler's own (libm, ...) only where
  # used, as in the window, so that the probe's scope is in the window's order.
  try_compile(built SOURCES ${dir}/probe.cpp
    LINK_LIBRARIES ${P_LIBRARIES} LINK_OPTIONS LINKER:--no-as-needed ${P_FIRST}
    CMAKE_FLAGS -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,--as-needed
    NO_CACHE COPY_FILE ${dir}/${name} OUTPUT_VARIABLE log)
  file(WRITE ${dir}/${name}.log "${log}")
  set(${ok} ${built} PARENT_SCOPE)
endfunction()

# Links the probe DIR/NAME (LIBRARIES, FIRST) and runs it (ENV): sets LINES
# to its bindings, or to nothing and WHY to what failed.
function(_tavrin_loader_try dir name lines why)
  cmake_parse_arguments(T "" "" "LIBRARIES;FIRST;ENV" ${ARGN})
  set(${lines} "" PARENT_SCOPE)
  _tavrin_loader_probe(${dir} ${name} built LIBRARIES ${T_LIBRARIES} FIRST ${T_FIRST})
  if(NOT built)
    set(${why} "the probe did not link (${dir}/${name}.log)" PARENT_SCOPE)
    return()
  endif()
  _tavrin_loader_bindings(${dir}/${name} out ENV ${T_ENV})
  if(NOT out)
    set(${why} "the probe did not run (${dir}/${name}.bindings)" PARENT_SCOPE)
  endif()
  set(${lines} "${out}" PARENT_SCOPE)
endfunction()

# Sets OUT to the DT_NEEDED order for LIBRARIES (full paths of shared objects,
# most bound first), empty when none is measured or it is unsafe; WHY to the reason.
function(_tavrin_loader_measure out why)
  cmake_parse_arguments(M "" "" "LIBRARIES" ${ARGN})
  set(${out} "" PARENT_SCOPE)
  set(dir ${CMAKE_BINARY_DIR}/loader-order)
  file(REMOVE_RECURSE ${dir})
  # It uses the C++ run time and its unwinder, as the window does.
  file(WRITE ${dir}/probe.cpp "#include <stdexcept>\nint main(int argc, char**) {\n  if (argc > 99) throw std::runtime_error(\"\");\n  return 0;\n}\n")
  _tavrin_loader_try(${dir} default lines failed LIBRARIES ${M_LIBRARIES})
  if(NOT lines)
    set(${why} "${failed}" PARENT_SCOPE)
    return()
  endif()

  # The objects bound to, as the loader opened them, counted by sorting.
  set(targets ${lines})
  list(TRANSFORM targets REPLACE "^.* to ([^ ]+) \\[[0-9]+\\]: .*$" "\\1")
  # The probe itself, the loader and the kernel's vDSO are no one's DT_NEEDED.
  list(FILTER targets INCLUDE REGEX "^/")
  list(FILTER targets EXCLUDE REGEX "/ld-linux[^/]*$")
  list(SORT targets)
  list(LENGTH targets total)
  set(objects ${targets})
  list(REMOVE_DUPLICATES objects)
  # Each object's run in the sorted list, found as text: where it starts, and
  # so how long it is up to the next object's.
  string(JOIN ";" joined ${targets})
  set(joined ";${joined};")
  string(LENGTH "${joined}" end)
  set(ranked)
  foreach(object ${objects})
    string(FIND "${joined}" ";${object};" first)
    list(APPEND ranked "${first}|${object}")
  endforeach()
  set(counted)
  list(LENGTH ranked n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    list(GET ranked ${i} entry)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 first)
    list(GET entry 1 object)
    if(i LESS last)
      math(EXPR j "${i} + 1")
      list(GET ranked ${j} next)
      string(REGEX REPLACE "\\|.*" "" next "${next}")
    else()
      math(EXPR next "${end} - 1")
    endif()
    string(LENGTH "${object};" each)
    math(EXPR count "(${next} - ${first}) / ${each}")
    if(count GREATER_EQUAL 0 AND count LESS 900000000)
      math(EXPR share "${count} * ${TAVRIN_LOADER_ORDER_SHARE}")
      if(share GREATER_EQUAL total)
        # Nine digits each, so that a text sort is a numeric one, most first.
        math(EXPR inverse "1000000000 - ${count}")
        list(APPEND counted "${inverse}|${object}")
      endif()
    endif()
  endforeach()
  list(SORT counted)
  list(TRANSFORM counted REPLACE "^[0-9]+\\|" "")
  if(NOT counted)
    set(${why} "the probe bound to no shared object" PARENT_SCOPE)
    return()
  endif()

  # The same probe with that order: every binding must be the same, looked
  # up when the program starts (LD_BIND_NOW), not only the first ones used.
  # Where a symbol now binds to an object moved ahead of the one it bound to
  # (libc and libm both define frexp), that one moves just before it, and the
  # probe is linked again.
  _tavrin_loader_bindings(${dir}/default before ENV LD_BIND_NOW=1)
  if(NOT before)
    set(${why} "the probe did not run (${dir}/default.bindings)" PARENT_SCOPE)
    return()
  endif()
  list(REMOVE_DUPLICATES before)
  foreach(round RANGE 1 4)
    _tavrin_loader_try(${dir} ordered after failed LIBRARIES ${M_LIBRARIES} FIRST ${counted} ENV LD_BIND_NOW=1)
    if(NOT after)
      set(${why} "${failed}" PARENT_SCOPE)
      return()
    endif()
    list(REMOVE_DUPLICATES after)
    # The lines only one side has (REMOVE_ITEM searches a sorted copy: quick
    # on 100,000 lines).
    set(gained ${after})
    set(lost ${before})
    list(REMOVE_ITEM gained ${before})
    list(REMOVE_ITEM lost ${after})
    if(NOT gained AND NOT lost)
      set(${out} ${counted} PARENT_SCOPE)
      set(${why} "" PARENT_SCOPE)
      return()
    endif()
    # A binding line as who binds, the object bound to, and what.
    set(split "^(binding file [^ ]+ \\[[0-9]+\\] to )([^ ]+)( \\[[0-9]+\\]: .*)$")
    set(moved FALSE)
    foreach(line IN LISTS gained)
      string(REGEX REPLACE "${split}" "\\1;\\2;\\3" parts "${line}")
      list(GET parts 0 head)
      list(GET parts 1 now)
      list(GET parts 2 tail)
      foreach(old IN LISTS lost)
        string(REGEX REPLACE "${split}" "\\1;\\2;\\3" was "${old}")
        list(GET was 0 was_head)
        list(GET was 1 then)
        list(GET was 2 was_tail)
        if(was_head STREQUAL head AND was_tail STREQUAL tail AND NOT then STREQUAL now AND then MATCHES "^/")
          list(REMOVE_ITEM counted ${then})
          list(FIND counted ${now} at)
          if(at GREATER_EQUAL 0)
            list(INSERT counted ${at} ${then})
            set(moved TRUE)
          endif()
        endif()
      endforeach()
    endforeach()
    if(NOT moved)
      break()
    endif()
  endforeach()
  list(SORT before)
  list(SORT after)
  string(REPLACE ";" "\n" before "${before}")
  string(REPLACE ";" "\n" after "${after}")
  file(WRITE ${dir}/before.txt "${before}\n")
  file(WRITE ${dir}/after.txt "${after}\n")
  list(LENGTH gained changed)
  set(${why} "in that order ${changed} bindings go to another object (diff ${dir}/before.txt ${dir}/after.txt)"
    PARENT_SCOPE)
endfunction()

# Sets OUT to the libraries from outside the project that TARGET links, through
# every target of the project it links: the probe links the same ones.
function(_tavrin_loader_outside target out)
  set(seen)
  set(found)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      # A plain library name or path (the dl of CMAKE_DL_LIBS).
      if(NOT item MATCHES "^\\$<" AND NOT item MATCHES "^-")
        list(APPEND found ${item})
      endif()
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      list(APPEND found ${item})
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${item} ${property})
      if(deps)
        list(TRANSFORM deps REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
        list(APPEND queue ${deps})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sets OUT to what a measure depends on: the libraries named, the compiler and
# every object it saw, each with its time stamp.
function(_tavrin_loader_stamps out)
  cmake_parse_arguments(S "" "" "LIBRARIES;OBJECTS" ${ARGN})
  set(stamps "${S_LIBRARIES}|${CMAKE_CXX_COMPILER}")
  foreach(object ${S_OBJECTS})
    file(TIMESTAMP ${object} stamp "%s" UTC)
    string(APPEND stamps "|${object}=${stamp}")
  endforeach()
  set(${out} "${stamps}" PARENT_SCOPE)
endfunction()

function(tavrin_loader_order target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  _tavrin_loader_outside(${target} L_LIBRARIES)
  _tavrin_loader_stamps(stamps LIBRARIES ${L_LIBRARIES} OBJECTS ${TAVRIN_LOADER_OBJECTS})
  if(NOT DEFINED TAVRIN_LOADER_STAMPS OR NOT stamps STREQUAL TAVRIN_LOADER_STAMPS)
    _tavrin_loader_measure(order why LIBRARIES ${L_LIBRARIES})
    # Every object the probe loaded: a change to any of them measures again.
    set(seen)
    if(EXISTS ${CMAKE_BINARY_DIR}/loader-order/default.bindings)
      file(STRINGS ${CMAKE_BINARY_DIR}/loader-order/default.bindings seen REGEX "binding file /")
    endif()
    list(TRANSFORM seen REPLACE "^.*binding file ([^ ]+) \\[.*$" "\\1")
    list(REMOVE_DUPLICATES seen)
    list(SORT seen)
    list(FILTER seen EXCLUDE REGEX "/loader-order/")
    _tavrin_loader_stamps(stamps LIBRARIES ${L_LIBRARIES} OBJECTS ${seen})
    set(TAVRIN_LOADER_OBJECTS "${seen}" CACHE INTERNAL "")
    set(TAVRIN_LOADER_STAMPS "${stamps}" CACHE INTERNAL "")
    set(TAVRIN_LOADER_ORDER "${order}" CACHE INTERNAL "")
    set(TAVRIN_LOADER_WHY "${why}" CACHE INTERNAL "")
    if(order)
      list(LENGTH order n)
      message(STATUS "${target}: the loader searches ${n} of its shared objects first, most bound first")
    else()
      message(STATUS "${target}: shared objects left in the libraries' own order: ${why}")
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRIN_LOADER_OBJECTS})
  if(TAVRIN_LOADER_ORDER)
    target_link_options(${target} PRIVATE LINKER:--push-state,--no-as-needed ${TAVRIN_LOADER_ORDER} LINKER:--pop-state)
  endif()
endfunction()
