/*
 * Builds two fixed JSON documents in code. Small helpers give each parameter and each mode the
 * same set of keys, so an entry in the list states only its values. A mode lists the parameters it
 * uses under factor and a rule between two of them under relation; a mode without such a rule
 * carries an empty object.
 */
#include "launch_data.hpp"

namespace velmork::clouddev {
namespace {

// Takes doubles, so whole numbers such as 20 are stored as floating-point values too.
Json parameter(double defaultVal, double minVal, double maxVal, double step) {
  return {{"defaultVal", defaultVal}, {"minVal", minVal}, {"maxVal", maxVal}, {"step", step}};
}

Json mode(const char* uniqueCode, const char* code, const char* name, Json factor, Json relation) {
  return {{"uniqueCode", uniqueCode}, {"code", code}, {"name", name}, {"factor", std::move(factor)},
          {"relation", std::move(relation)}};
}

}  // namespace

Json trainingModes() {
  // Shared by the modes that use the common speed values; M05 and M08 give their own instead.
  const Json speed = parameter(0.5, 0.1, 2.0, 0.1);
  // A relation names its pair in reading order, and the defaults agree with it: M04 has gt for
  // powerOut, powerIn with 30 and 20, M06 has lt for the same pair with 15 and 25. Json::array is
  // spelled out because a braced pair of strings could be taken for a key and its value.
  return Json::array({
      mode("M01", "FIT_TEST", "体能测试",
           {{"powerIn", parameter(20, 2, 100, 0.1)},
            {"powerOut", parameter(20, 2, 100, 0.1)},
            {"speedIn", speed},
            {"speedOut", speed}},
           {{"eq", Json::array({Json::array({"powerIn", "powerOut"})})}}),
      mode("M02", "ISO_FORCE", "等力基础训练",
           {{"powerIn", parameter(15, 2, 100, 0.1)}, {"powerOut", parameter(15, 2, 100, 0.1)}},
           {{"eq", Json::array({Json::array({"powerIn", "powerOut"})})}}),
      mode("M03", "CONCENTRIC", "向心训练",
           {{"powerIn", parameter(30, 3, 120, 1)},
            {"powerOut", parameter(20, 2, 100, 1)},
            {"speedIn", speed},
            {"speedOut", speed}},
           {{"gt", Json::array({Json::array({"powerIn", "powerOut"})})}}),
      mode("M04", "ECCENTRIC", "离心训练",
           {{"powerIn", parameter(20, 2, 100, 1)},
            {"powerOut", parameter(30, 3, 150, 1)},
            {"speedIn", speed},
            {"speedOut", speed}},
           {{"gt", Json::array({Json::array({"powerOut", "powerIn"})})}}),
      mode("M05", "ISOKINETIC", "等速训练(向心)",
           {{"powerIn", parameter(25, 5, 120, 1)},
            {"speedIn", parameter(0.4, 0.1, 1.5, 0.1)},
            {"speedOut", parameter(0.6, 0.1, 2.0, 0.1)}},
           {{"lt", Json::array({Json::array({"speedIn", "speedOut"})})}}),
      mode("M06", "RELEASE", "释放性训练",
           {{"powerIn", parameter(25, 3, 120, 0.1)}, {"powerOut", parameter(15, 2, 100, 1)}, {"speedIn", speed}},
           {{"lt", Json::array({Json::array({"powerOut", "powerIn"})})}}),
      mode("M07", "ELASTIC", "弹性训练",
           {{"powerIn", parameter(15, 2, 80, 1)},
            {"elasticRatio", parameter(10, 1, 50, 1)},
            {"speedIn", speed},
            {"speedOut", speed}},
           {{"eq", Json::array({Json::array({"speedIn", "speedOut"})})}}),
      mode("M08", "WATER", "水阻训练",
           {{"powerIn", parameter(10, 2, 60, 1)},
            {"resistanceRatio", parameter(8, 1, 40, 1)},
            {"speedOut", parameter(0.5, 0.1, 1.5, 0.1)}},
           Json::object()),
  });
}

// Returns a new object per call, so changing one result leaves the next as written here.
Json visitorSettings() {
  return {{"powerUnit", "kg"},        {"sysMode", "auto"},
          {"startIn", 300},           {"startOut", 1200},
          {"startPositionFlag", false}, {"inertiaCompensationFlag", true},
          {"inertiaCompensationLevel", 2}};
}

}  // namespace velmork::clouddev
