# Checks write_version.cmake: "unknown" outside a checkout of its own, the short hash and
# "-dirty" in one, and no rewrite when the text has not changed.
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P write_version_test.cmake
set(script ${SOURCE_DIR}/cmake/write_version.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/plain ${WORK_DIR}/repo)
set(output ${WORK_DIR}/version_text.cc)

function(generate dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${dir} -DOUTPUT=${output} -DVERSION=9.8.7
                          -P ${script} RESULT_VARIABLE status COMMAND_ECHO NONE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "write_version.cmake failed for ${dir}")
  endif()
endfunction()

function(expect_text expected)
  file(READ ${output} content)
  string(FIND "${content}" "return \"${expected}\";" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${expected}\" in:\n${content}")
  endif()
endfunction()

# The scratch folder may lie inside this project's own checkout (a build folder): that
# repository's commit must not be taken.
generate(${WORK_DIR}/plain)
expect_text("hnctl 9.8.7 (commit unknown)")

# Same text again: the file keeps its old time stamp, so nothing that includes it rebuilds.
execute_process(COMMAND touch -d @1000000000 ${output} COMMAND_ERROR_IS_FATAL ANY)
generate(${WORK_DIR}/plain)
file(TIMESTAMP ${output} stamp "%s" UTC)
if(NOT stamp STREQUAL "1000000000")
  message(FATAL_ERROR "an unchanged version source was rewritten")
endif()

find_program(GIT_PROGRAM git)
if(NOT GIT_PROGRAM)
  message(STATUS "git not found: checkout cases skipped")
  return()
endif()
set(git ${GIT_PROGRAM} -C ${WORK_DIR}/repo -c user.name=test -c user.email=test@example.org)
file(WRITE ${WORK_DIR}/repo/tracked "one\n")
execute_process(COMMAND ${git} init -q COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} add tracked COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} commit -q -m first COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} rev-parse --short HEAD OUTPUT_VARIABLE hash
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

file(WRITE ${WORK_DIR}/repo/untracked "")
generate(${WORK_DIR}/repo)
expect_text("hnctl 9.8.7 (commit ${hash})")

file(WRITE ${WORK_DIR}/repo/tracked "two\n")
generate(${WORK_DIR}/repo)
expect_text("hnctl 9.8.7 (commit ${hash}-dirty)")
file(REMOVE_RECURSE ${WORK_DIR})
