# Tests that compute take one of the machine's processors ("cpus" in the resource file written
# here); tests labelled "waits" mostly wait on the tool's real pauses and take none, so that
#   ctest --resource-spec-file <build>/ctest-resources.json -j <processors + waiting tests>
# runs the waiting tests side by side beside as many computing tests as there are processors.
# Without the resource file, ctest -j counts every test alike.
cmake_host_system_information(RESULT processors QUERY NUMBER_OF_LOGICAL_CORES)
file(WRITE ${CMAKE_BINARY_DIR}/ctest-resources.json "{\"version\": {\"major\": 1, \"minor\": 0}, "
     "\"local\": [{\"cpus\": [{\"id\": \"0\", \"slots\": ${processors}}]}]}\n")
set(HN_TEST_COMPUTES RESOURCE_GROUPS cpus:1)

# hn_test_computes(<test>...): the tests, added in the calling folder, each take a processor.
function(hn_test_computes)
  set_tests_properties(${ARGN} PROPERTIES ${HN_TEST_COMPUTES})
endfunction()
