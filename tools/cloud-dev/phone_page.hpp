#pragma once
// The phone-app stand-in: one page where a person (or a test) confirms a waiting scan code as
// a member, adds plans to a member's plan groups and sees what the console sent about them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cloud_store.hpp"

namespace velmork::clouddev {

struct PhonePageData {
  std::vector<Member> members;
  std::int64_t chosenMember = 0;
  std::vector<std::pair<std::int64_t, std::string>> groups;  // of the chosen member
  std::vector<std::pair<std::string, std::int64_t>> waitingScans;  // scan id, age in seconds
  std::vector<TrainingRecord> records;  // of the chosen member
  std::string note;  // outcome of the last action
};

std::string renderPhonePage(const PhonePageData& data);

}  // namespace velmork::clouddev
