# hn_add_version_source(<target>): adds the generated definitions of base/version.h to
# <target>. The source is written once at configure time (so it exists for tools that read
# compile_commands.json) and refreshed by a step that runs at every build.
function(hn_add_version_source target)
  set(output ${CMAKE_BINARY_DIR}/generated/version_text.cc)
  set(command ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${output}
              -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/write_version.cmake)
  execute_process(COMMAND ${command} COMMAND_ERROR_IS_FATAL ANY)
  # Ninja re-checks a byproduct's time stamp after the step, so an unchanged file rebuilds
  # nothing.
  add_custom_target(hn_version_source COMMAND ${command} BYPRODUCTS ${output} VERBATIM)
  target_sources(${target} PRIVATE ${output})
  add_dependencies(${target} hn_version_source)
endfunction()
