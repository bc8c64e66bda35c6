/*
 * Supplies the runner's build path from the QM_CALL_PATH macro to the test helpers.
 */
#include "qm_call_run.hpp"

namespace quillomere::test {

std::string qm_call_path() { return QM_CALL_PATH; }

}  // namespace quillomere::test
