# Front-end tests: node's test runner drives Debian's Chromium through
# playwright-core against the real ui/ files (npm ci by scripts/setup.sh).
# The suite takes 6 minutes on a quiet machine and three times that when the
# machine is busy with other work, hence its own generous limit.
find_program(QM_NODE node)
if(QM_NODE AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/node_modules/playwright-core)
  add_test(NAME ui COMMAND ${QM_NODE} --test --test-concurrency=2 WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(ui PROPERTIES LABELS ui TIMEOUT 1500)
else()
  message(WARNING "front-end tests skipped: node or tests/ui/node_modules missing (run scripts/setup.sh)")
endif()
