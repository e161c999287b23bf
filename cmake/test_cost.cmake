# What a heavy test costs: the cores it keeps busy (FFmpeg and the local model run four threads
# each) and its time on 8 cores. CTest counts PROCESSORS against -j, so a busy run slows such a
# test less; it starts the costliest first, so they do not end the run alone; and the time limit
# is three times the time, twice that again in a sanitizer build, whose own code runs slower.
if(KIVO_SANITIZE)
  set(KIVO_TEST_TIME_MARGIN 6)
else()
  set(KIVO_TEST_TIME_MARGIN 3)
endif()

function(kivo_test_cost_properties out processors seconds)
  math(EXPR limit "${KIVO_TEST_TIME_MARGIN} * ${seconds}")
  set(${out} PROCESSORS ${processors} COST ${seconds} TIMEOUT ${limit} PARENT_SCOPE)
endfunction()

# kivo_test_cost(test processors seconds) for a test added with add_test.
function(kivo_test_cost test processors seconds)
  kivo_test_cost_properties(properties ${processors} ${seconds})
  set_tests_properties(${test} PROPERTIES ${properties})
endfunction()

# gtest_discover_tests for a program whose heavy suites are discovered apart, each with its cost;
# the rest get the default limit. Every test keeps its name.
#   kivo_discover_tests(target LABEL label HEAVY filter processors seconds ...)
# where filter is a gtest filter such as "LongClip.*".
function(kivo_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "HEAVY")
  set(heavy_filters "")
  while(arg_HEAVY)
    list(POP_FRONT arg_HEAVY filter processors seconds)
    kivo_test_cost_properties(properties ${processors} ${seconds})
    gtest_discover_tests(${target} TEST_FILTER ${filter} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${arg_LABEL} ${properties})
    list(APPEND heavy_filters ${filter})
  endwhile()
  list(JOIN heavy_filters ":" heavy_filters)
  gtest_discover_tests(${target} TEST_FILTER "-${heavy_filters}" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${arg_LABEL} TIMEOUT 300)
endfunction()

# Tests that run one after another (they share a RESOURCE_LOCK), in their running order:
#   kivo_test_chain(test processors seconds ...)
# Each costs the rest of the chain from it on, so the chain starts first and no other test, however
# long, starts ahead of its next link. Their time limits stay their own.
function(kivo_test_chain)
  set(links ${ARGN})
  set(rest 0)
  while(links)
    list(POP_BACK links seconds processors test)
    math(EXPR rest "${rest} + ${seconds}")
    set_tests_properties(${test} PROPERTIES PROCESSORS ${processors} COST ${rest})
  endwhile()
endfunction()
