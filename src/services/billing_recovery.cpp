#include "services/billing_recovery.hpp"

namespace kivo::jobs {

// Nothing is left open until storyboard splits are billed; the split job brings the settling.
void recover_storyboard_billing(std::shared_ptr<db::Pool>, std::string) {}

}  // namespace kivo::jobs
