# Front-end tests: node's test runner drives Debian's Chromium through
# playwright-core against the real ui/ files (npm ci by scripts/setup.sh).
# Its files run side by side, half as many as the machine has processors
# (at least two); CTest counts the suite as that many tests. It is the
# longest test, so CTest starts it first, and it has its own generous limit
# for busy machines.
find_program(QM_NODE node)
if(QM_NODE AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/node_modules/playwright-core)
  cmake_host_system_information(RESULT qm_cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR qm_ui_jobs "${qm_cores} / 2")
  if(qm_ui_jobs LESS 2)
    set(qm_ui_jobs 2)
  endif()
  add_test(NAME ui COMMAND ${QM_NODE} --test --test-concurrency=${qm_ui_jobs} WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(ui PROPERTIES LABELS ui TIMEOUT 1500 COST 10000 PROCESSORS ${qm_ui_jobs})
else()
  message(WARNING "front-end tests skipped: node or tests/ui/node_modules missing (run scripts/setup.sh)")
endif()
