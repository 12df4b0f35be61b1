#pragma once
// The phone-app stand-in: one page where a person (or a test) confirms a waiting scan code as
// a member and adds plans to a member's plan groups.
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
  std::string note;  // outcome of the last action
};

std::string renderPhonePage(const PhonePageData& data);

}  // namespace velmork::clouddev
