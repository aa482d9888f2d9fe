# The command-line tests read case files through the host's own library and
# run the built program.
if(TARGET cli_test AND TARGET slurrysim_case)
  target_link_libraries(cli_test PRIVATE slurrysim_case)
  add_dependencies(cli_test slurrysim_app)
endif()

# The shared library exports exactly the documented names.
add_test(NAME library_exports COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:slurrysim>)
