/*
 * Turns calls about members, scan codes, plans and training results into SQL on one SQLite
 * database, and rows back into structs or the JSON records the service sends. A login runs from
 * createScan through confirmScan, which files a session, to sessionMember, which maps the token
 * back to a user id. Groups hold plans; closeTraining marks a plan as trained and files its
 * statistics rows, which trainedPlans, statistics and trainingRecords read back. Methods that take
 * a user id trust it, and use it to keep one member's plans and groups apart from another's. Times
 * in *_ms columns are compared as numbers, while training and creation times are stored as text.
 */
#include "cloud_store.hpp"

namespace velmork::clouddev {
namespace {

// NULL carries meaning here: a scan code without user_id is unconfirmed, and a plan without
// current_count has no known result count. Groups are hidden through their deleted flag rather
// than removed, so the plans that point to them stay readable.
constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS members(user_id INTEGER PRIMARY KEY, nickname TEXT NOT NULL, avatar TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(token TEXT PRIMARY KEY, user_id INTEGER NOT NULL, expires_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS scan_codes(scan_id TEXT PRIMARY KEY, created_ms INTEGER NOT NULL, user_id INTEGER,
                                      token TEXT, token_expires_ms INTEGER);
CREATE TABLE IF NOT EXISTS settings(user_id INTEGER PRIMARY KEY, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS plan_groups(group_id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL,
                                       name TEXT NOT NULL, mode TEXT NOT NULL, cover TEXT NOT NULL,
                                       deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS plans(plan_id INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER NOT NULL,
                                 user_id INTEGER NOT NULL, plan_type TEXT NOT NULL, create_time TEXT NOT NULL,
                                 total_count INTEGER NOT NULL, current_count INTEGER,
                                 record_flag INTEGER NOT NULL DEFAULT 0, power_in REAL, power_out REAL,
                                 speed_in REAL, speed_out REAL, elastic_ratio REAL, resistance_ratio REAL,
                                 begin_time TEXT, end_time TEXT);
CREATE TABLE IF NOT EXISTS statistics(plan_id INTEGER NOT NULL, position INTEGER NOT NULL, row TEXT NOT NULL,
                                      PRIMARY KEY(plan_id, position));
CREATE TABLE IF NOT EXISTS deleted_repetitions(plan_id INTEGER NOT NULL, repetition INTEGER NOT NULL,
                                               at_ms INTEGER NOT NULL);
)";

// planRecord reads these columns by position, 0 for plan_id up to 15 for group_id. Adding or
// moving a name here means changing the indexes there as well.
constexpr const char* planColumns =
    "plan_id, user_id, plan_type, create_time, total_count, current_count, record_flag, power_in, power_out, "
    "speed_in, speed_out, elastic_ratio, resistance_ratio, begin_time, end_time, group_id";

// Two returns, because a double and nullptr share no type that a conditional expression could
// yield.
DbValue orNull(const std::optional<double>& value) {
  if (value) return *value;
  return nullptr;
}

Json numberOrNull(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Runs on each start. IF NOT EXISTS keeps the tables of an existing file as they are, so a column
// added to the schema text does not reach a database created earlier.
CloudStore::CloudStore(const std::string& file) : db_(file) { db_.execute(schema); }

// The members table alone decides whether the database counts as empty: one member is enough to
// skip the whole seed, even if there are no groups or plans.
void CloudStore::seedIfEmpty(std::int64_t nowMs) {
  auto count = db_.prepare("SELECT COUNT(*) FROM members");
  count.step();
  if (count.integer(0) > 0) return;

  // One transaction covers the whole seed, because members without their plans would make the next
  // start skip the rest. addGroup, addPlan and closeTraining open no transaction themselves and so
  // run inside this one.
  Transaction transaction(db_);
  // The three avatars differ on purpose: a value, an empty string and "-", which stand for the
  // cases described at Member::avatar.
  const struct {
    std::int64_t id;
    const char* nickname;
    const char* avatar;
  } members[] = {{27, "Lena Hart", "avatar"}, {31, "Tomás Ruiz", ""}, {45, "Mika 美佳", "-"}};
  for (const auto& m : members) {
    db_.prepare("INSERT INTO members(user_id, nickname, avatar) VALUES(?, ?, ?)")
        .bind(1, m.id)
        .bind(2, std::string(m.nickname))
        .bind(3, std::string(m.avatar))
        .run();
    // Unit, mode and start flag vary by member so that the seeded records are not all alike;
    // member 31 gets "lb", "auto" and false.
    Json settings = {{"powerUnit", m.id == 31 ? "lb" : "kg"},
                     {"sysMode", m.id == 27 ? "fixed" : "auto"},
                     {"startIn", 400},
                     {"startOut", 1400},
                     {"startPositionFlag", m.id == 27},
                     {"inertiaCompensationFlag", true},
                     {"inertiaCompensationLevel", 2},
                     {"userId", m.id},
                     {"deviceProfile", "standard"}};
    db_.prepare("INSERT INTO settings(user_id, record) VALUES(?, ?)").bind(1, m.id).bind(2, toText(settings)).run();
  }

  const std::string created = "2026-11-02 18:30:00";
  // The returned id is passed on to addPlan instead of a fixed number, since AUTOINCREMENT chooses
  // it.
  const auto legs = addGroup(27, "Leg Strength Block", "Strength · 4 weeks");
  // Values follow the field order of NewPlan: type, count, power in and out, speed in and out,
  // elastic ratio, resistance ratio. This one is 12 repetitions with power 30 in and 20 out, and
  // neither speeds nor ratios.
  NewPlan con{"M03", 12, 30, 20, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  NewPlan ecc{"M04", 10, 20, 30, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  NewPlan elastic{"M07", 15, 18, std::nullopt, 0.6, 0.8, 12, std::nullopt};
  addPlan(27, legs, con, created);
  addPlan(27, legs, ecc, created);
  addPlan(27, legs, elastic, created);
  const auto recovery = addGroup(27, "Recovery Week", "Endurance · light");
  // The positions matter with so many gaps: 20 repetitions, power in 10, speed out 0.5 and
  // resistance ratio 8.
  addPlan(27, recovery, NewPlan{"M08", 20, 10, std::nullopt, std::nullopt, 0.5, std::nullopt, 8}, created);
  addPlan(27, recovery, NewPlan{"M05", 16, 15, std::nullopt, 0.4, 0.4, std::nullopt, std::nullopt}, created);
  const auto starter = addGroup(31, "Starter", "Basics");
  addPlan(31, starter, NewPlan{"M02", 12, 12.5, 12.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          created);
  addPlan(31, starter, NewPlan{"M01", 8, 20, 20, 0.5, 0.5, std::nullopt, std::nullopt}, created);

  // One past training of the first plan, so the history has an entry with results.
  const Json rows = Json::parse(R"([
    {"type":"power","targetVal":6500,"inVal":2810.4,"outVal":2390.2,"maxVal":412.7,"avgVal":260.1,"allVal":5200.6,"finishVal":"no"},
    {"type":"pull","targetVal":240,"inVal":30.2,"outVal":20.1,"maxVal":31.5,"avgVal":25.3,"allVal":50.3,"finishVal":"no"},
    {"type":"speed","targetVal":10,"inVal":0.82,"outVal":0.61,"maxVal":1.12,"avgVal":0.71,"allVal":1.43,"finishVal":"no"},
    {"type":"pos","targetVal":50,"inVal":8.4,"outVal":8.3,"maxVal":0.72,"avgVal":0.69,"allVal":16.7,"finishVal":"no"},
    {"type":"energe","targetVal":1650,"inVal":610,"outVal":402,"maxVal":88,"avgVal":84.3,"allVal":1012,"finishVal":"no"},
    {"type":"rfd","targetVal":10500,"inVal":8200,"outVal":6100,"maxVal":9800,"avgVal":7150,"allVal":14300,"finishVal":"no"},
    {"type":"coast","targetVal":10,"inVal":21.5,"outVal":24.8,"maxVal":4.1,"avgVal":3.9,"allVal":46.3,"finishVal":"yes"},
    {"type":"count","targetVal":16,"inVal":12,"outVal":12,"maxVal":12,"avgVal":"-nan","allVal":12,"finishVal":"no"}])");
  // Plan ids grow in insertion order, so the smallest one of member 27 is the "M03" plan added
  // first above.
  auto first = db_.prepare("SELECT MIN(plan_id) FROM plans WHERE user_id = 27");
  first.step();
  // Takes the same path as a real result. The "count" row has allVal 12, so the plan ends up with
  // current_count 12 of 12, and the eight rows get positions 0 to 7.
  closeTraining(27, first.integer(0), rows, "2026-11-03 07:42:10");
  // closeTraining sets the end time but leaves begin_time alone, so the begin time is written
  // separately.
  db_.prepare("UPDATE plans SET begin_time = ? WHERE plan_id = ?")
      .bind(1, std::string("2026-11-03 07:38:55"))
      .bind(2, first.integer(0))
      .run();
  (void)nowMs;
  transaction.commit();
}

std::vector<Member> CloudStore::members() {
  std::vector<Member> list;
  auto row = db_.prepare("SELECT user_id, nickname, avatar FROM members ORDER BY user_id");
  while (row.step()) list.push_back({row.integer(0), row.text(1), row.text(2)});
  return list;
}

std::optional<Member> CloudStore::member(std::int64_t userId) {
  auto row = db_.prepare("SELECT user_id, nickname, avatar FROM members WHERE user_id = ?");
  row.bind(1, userId);
  if (!row.step()) return std::nullopt;
  return Member{row.integer(0), row.text(1), row.text(2)};
}

// scan_id is the primary key, so the caller must supply an id that is not in the table yet.
// Confirmed codes are kept whatever their age, because the clean-up looks for a NULL user_id.
void CloudStore::createScan(const std::string& scanId, std::int64_t nowMs) {
  // Codes nobody confirmed within a day and ended sessions are of no use to anyone.
  constexpr std::int64_t dayMs = 24LL * 3600 * 1000;
  db_.prepare("DELETE FROM scan_codes WHERE user_id IS NULL AND created_ms < ?").bind(1, nowMs - dayMs).run();
  db_.prepare("DELETE FROM sessions WHERE expires_ms < ?").bind(1, nowMs).run();
  db_.prepare("INSERT INTO scan_codes(scan_id, created_ms) VALUES(?, ?)").bind(1, scanId).bind(2, nowMs).run();
}

// The result has no userId and a token expiry of 0 until the code is confirmed, so a poller can
// tell a waiting code from an unknown one, which gives nullopt.
std::optional<ScanCode> CloudStore::scan(const std::string& scanId) {
  auto row = db_.prepare("SELECT scan_id, created_ms, user_id, token, token_expires_ms FROM scan_codes WHERE scan_id = ?");
  row.bind(1, scanId);
  if (!row.step()) return std::nullopt;
  return ScanCode{row.text(0), row.integer(1), row.optionalInteger(2), row.text(3), row.optionalInteger(4).value_or(0)};
}

// Returns unconfirmed codes created strictly after sinceMs, newest first and at most 20. Passing
// the current time minus the scan lifetime leaves out codes that have run out.
std::vector<ScanCode> CloudStore::waitingScans(std::int64_t sinceMs) {
  std::vector<ScanCode> list;
  auto row = db_.prepare(
      "SELECT scan_id, created_ms FROM scan_codes WHERE user_id IS NULL AND created_ms > ? ORDER BY created_ms DESC "
      "LIMIT 20");
  row.bind(1, sinceMs);
  while (row.step()) list.push_back({row.text(0), row.integer(1), std::nullopt, {}, 0});
  return list;
}

// Expects the caller to have checked the scan code: an unknown id updates no row, yet the session
// is still inserted.
void CloudStore::confirmScan(const std::string& scanId, std::int64_t userId, const std::string& token,
                             std::int64_t expiresMs) {
  // The scan row and the session carry the same token and expiry and belong together: a token
  // handed out through the scan code must also be known to sessionMember.
  Transaction transaction(db_);
  db_.prepare("UPDATE scan_codes SET user_id = ?, token = ?, token_expires_ms = ? WHERE scan_id = ?")
      .bind(1, userId)
      .bind(2, token)
      .bind(3, expiresMs)
      .bind(4, scanId)
      .run();
  db_.prepare("INSERT INTO sessions(token, user_id, expires_ms) VALUES(?, ?, ?)")
      .bind(1, token)
      .bind(2, userId)
      .bind(3, expiresMs)
      .run();
  transaction.commit();
}

// Moves the expiry to nowMs instead of deleting rows. Because sessionMember requires an expiry
// later than the time it is given, a lookup at that same millisecond already fails. Sessions that
// ended earlier keep their old expiry.
void CloudStore::expireSessions(std::int64_t nowMs) {
  db_.prepare("UPDATE sessions SET expires_ms = ? WHERE expires_ms > ?").bind(1, nowMs).bind(2, nowMs).run();
}

// Unknown, expired and empty tokens all give nullopt, so the caller cannot tell them apart. A
// session with expires_ms 5000 is accepted at 4999 and refused at 5000.
std::optional<std::int64_t> CloudStore::sessionMember(const std::string& token, std::int64_t nowMs) {
  if (token.empty()) return std::nullopt;
  auto row = db_.prepare("SELECT user_id FROM sessions WHERE token = ? AND expires_ms > ?");
  row.bind(1, token).bind(2, nowMs);
  if (!row.step()) return std::nullopt;
  return row.integer(0);
}

// Returns no value when the member has no saved record, and also when parseJson yields none for
// the stored text.
std::optional<Json> CloudStore::settings(std::int64_t userId) {
  auto row = db_.prepare("SELECT record FROM settings WHERE user_id = ?");
  row.bind(1, userId);
  if (!row.step()) return std::nullopt;
  return parseJson(row.text(0));
}

// Replaces the stored record as a whole. Fields missing from the new record are lost, so a caller
// with a partial change must merge it first.
void CloudStore::saveSettings(std::int64_t userId, const Json& record) {
  db_.prepare("INSERT INTO settings(user_id, record) VALUES(?, ?) ON CONFLICT(user_id) DO UPDATE SET record = excluded.record")
      .bind(1, userId)
      .bind(2, toText(record))
      .run();
}

// planAmount counts all plans of the group and planSchedule those already trained, so 5 plans with
// 2 closed give 5 and 2. Ordering by id keeps limit and offset pages stable. The "pg-" form of the
// id is what deleteGroup expects back.
Json CloudStore::planGroups(std::int64_t userId, std::int64_t limit, std::int64_t offset) {
  Json list = Json::array();
  auto row = db_.prepare(
      "SELECT g.group_id, g.name, g.mode, g.cover,"
      " (SELECT COUNT(*) FROM plans p WHERE p.group_id = g.group_id AND p.record_flag = 1),"
      " (SELECT COUNT(*) FROM plans p WHERE p.group_id = g.group_id)"
      " FROM plan_groups g WHERE g.user_id = ? AND g.deleted = 0 ORDER BY g.group_id LIMIT ? OFFSET ?");
  row.bind(1, userId).bind(2, limit).bind(3, offset);
  while (row.step()) {
    list.push_back({{"primaryKey", row.integer(0)},
                    {"planGroupId", "pg-" + std::to_string(row.integer(0))},
                    {"pgName", row.text(1)},
                    {"mode", row.text(2)},
                    {"planSchedule", row.integer(4)},
                    {"planAmount", row.integer(5)},
                    {"fileDynamic", {{"CoverPicture", row.text(3)}}},
                    {"userId", userId}});
  }
  return list;
}

// Needs a row selected with planColumns and already stepped to. Columns without a value become
// JSON null instead of 0, which keeps "not trained yet" apart from a count of zero. planGroupId is
// the bare number here, without the "pg-" prefix that planGroups adds.
Json CloudStore::planRecord(Statement& row) {
  return {{"planId", row.integer(0)},
          {"userId", row.integer(1)},
          {"planType", row.text(2)},
          {"createTime", row.text(3)},
          {"totalCount", row.integer(4)},
          {"currentCount", row.isNull(5) ? Json(nullptr) : Json(row.integer(5))},
          {"recordFlag", row.integer(6) != 0},
          {"powerIn", numberOrNull(row.optionalReal(7))},
          {"powerOut", numberOrNull(row.optionalReal(8))},
          {"speedIn", numberOrNull(row.optionalReal(9))},
          {"speedOut", numberOrNull(row.optionalReal(10))},
          {"elasticRatio", numberOrNull(row.optionalReal(11))},
          {"resistanceRatio", numberOrNull(row.optionalReal(12))},
          {"trainingBeginTime", row.isNull(13) ? Json(nullptr) : Json(row.text(13))},
          {"trainingEndTime", row.isNull(14) ? Json(nullptr) : Json(row.text(14))},
          {"planGroupId", row.integer(15)}};
}

// Filters by both owner and group, so another member's group id gives an empty array rather than
// an error. The group's deleted flag is not looked at.
Json CloudStore::groupPlans(std::int64_t userId, std::int64_t groupId, std::int64_t limit, std::int64_t offset) {
  Json list = Json::array();
  auto row = db_.prepare(std::string("SELECT ") + planColumns +
                         " FROM plans WHERE user_id = ? AND group_id = ? ORDER BY plan_id LIMIT ? OFFSET ?");
  row.bind(1, userId).bind(2, groupId).bind(3, limit).bind(4, offset);
  while (row.step()) list.push_back(planRecord(row));
  return list;
}

// Trained plans stay in the history after their group is deleted, since the query does not join
// plan_groups. end_time sorts as text, which matches time order for the "2026-11-03 07:42:10"
// form; equal times fall back to the higher plan id.
Json CloudStore::trainedPlans(std::int64_t userId, std::int64_t limit, std::int64_t offset) {
  Json list = Json::array();
  auto row = db_.prepare(std::string("SELECT ") + planColumns +
                         " FROM plans WHERE user_id = ? AND record_flag = 1 ORDER BY end_time DESC, plan_id DESC"
                         " LIMIT ? OFFSET ?");
  row.bind(1, userId).bind(2, limit).bind(3, offset);
  while (row.step()) list.push_back(planRecord(row));
  return list;
}

// Looks the plan up by id alone, without an owner check; the record's userId tells whose it is.
std::optional<Json> CloudStore::plan(std::int64_t planId) {
  auto row = db_.prepare(std::string("SELECT ") + planColumns + " FROM plans WHERE plan_id = ?");
  row.bind(1, planId);
  if (!row.step()) return std::nullopt;
  return planRecord(row);
}

// Takes the text id from planGroups, so "pg-3" addresses group 3. A missing prefix, or a number
// that is absent or too large for stoll, counts as no such group.
bool CloudStore::deleteGroup(std::int64_t userId, const std::string& planGroupId) {
  if (planGroupId.rfind("pg-", 0) != 0) return false;
  std::int64_t groupId = 0;
  try {
    groupId = std::stoll(planGroupId.substr(3));
  } catch (...) {
    return false;
  }
  // Matching on deleted = 0 makes a second deletion of the same group change no row and so return
  // false, as do unknown groups and those of other members.
  db_.prepare("UPDATE plan_groups SET deleted = 1 WHERE group_id = ? AND user_id = ? AND deleted = 0")
      .bind(1, groupId)
      .bind(2, userId)
      .run();
  // Refers to the update just run, so no other write may come between the two.
  return db_.changes() > 0;
}

std::int64_t CloudStore::addGroup(std::int64_t userId, const std::string& name, const std::string& mode) {
  db_.prepare("INSERT INTO plan_groups(user_id, name, mode, cover) VALUES(?, ?, ?, '')")
      .bind(1, userId)
      .bind(2, name)
      .bind(3, mode)
      .run();
  // Read before the next statement; the cover path contains the id, which exists only after the
  // insert, so it needs a second write. Group 3 gets "/cover/3.svg", while group 4 keeps the empty
  // cover.
  const auto id = db_.lastInsertId();
  // Every other group gets a cover picture, so both the picture and the default show up.
  if (id % 2 == 1) {
    db_.prepare("UPDATE plan_groups SET cover = ? WHERE group_id = ?")
        .bind(1, "/cover/" + std::to_string(id) + ".svg")
        .bind(2, id)
        .run();
  }
  return id;
}

std::vector<std::pair<std::int64_t, std::string>> CloudStore::groupNames(std::int64_t userId) {
  std::vector<std::pair<std::int64_t, std::string>> list;
  auto row = db_.prepare("SELECT group_id, name FROM plan_groups WHERE user_id = ? AND deleted = 0 ORDER BY group_id");
  row.bind(1, userId);
  while (row.step()) list.emplace_back(row.integer(0), row.text(1));
  return list;
}

// The new plan starts untrained: record_flag takes its default 0, and current_count, begin_time
// and end_time are left NULL. A deleted group is refused like one that is not the member's.
bool CloudStore::addPlan(std::int64_t userId, std::int64_t groupId, const NewPlan& plan, const std::string& createTime) {
  auto owner = db_.prepare("SELECT 1 FROM plan_groups WHERE group_id = ? AND user_id = ? AND deleted = 0");
  owner.bind(1, groupId).bind(2, userId);
  if (!owner.step()) return false;
  db_.prepare(
         "INSERT INTO plans(group_id, user_id, plan_type, create_time, total_count, power_in, power_out, speed_in,"
         " speed_out, elastic_ratio, resistance_ratio) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, groupId)
      .bind(2, userId)
      .bind(3, plan.planType)
      .bind(4, createTime)
      .bind(5, plan.totalCount)
      .bind(6, orNull(plan.powerIn))
      .bind(7, orNull(plan.powerOut))
      .bind(8, orNull(plan.speedIn))
      .bind(9, orNull(plan.speedOut))
      .bind(10, orNull(plan.elasticRatio))
      .bind(11, orNull(plan.resistanceRatio))
      .run();
  return true;
}

// The methods that file or read results call this first, because their later statements select by
// plan_id alone.
bool CloudStore::ownsPlan(std::int64_t userId, std::int64_t planId) {
  auto row = db_.prepare("SELECT 1 FROM plans WHERE plan_id = ? AND user_id = ?");
  row.bind(1, planId).bind(2, userId);
  return row.step();
}

// Training a plan again replaces its earlier results: old statistics go, and count and end time
// are overwritten.
bool CloudStore::closeTraining(std::int64_t userId, std::int64_t planId, const Json& tableData,
                               const std::string& endTime) {
  if (!ownsPlan(userId, planId)) return false;
  // Stays empty when no "count" row has a readable allVal; the plan is then still marked as
  // trained, with a NULL count. With several such rows the last one wins, and a fraction is cut
  // off, so 12.9 becomes 12.
  std::optional<std::int64_t> done;
  for (const Json& row : tableData) {
    if (field(row, "type") == "count") {
      if (auto value = readNumber(field(row, "allVal"))) done = static_cast<std::int64_t>(*value);
    }
  }
  // Must come before the inserts: positions restart at 0, and (plan_id, position) is the primary
  // key, so leftover rows would collide.
  db_.prepare("DELETE FROM statistics WHERE plan_id = ?").bind(1, planId).run();
  std::int64_t position = 0;
  for (const Json& row : tableData)
    db_.prepare("INSERT INTO statistics(plan_id, position, row) VALUES(?, ?, ?)")
        .bind(1, planId)
        .bind(2, position++)
        .bind(3, toText(row))
        .run();
  db_.prepare("UPDATE plans SET record_flag = 1, current_count = ?, end_time = ? WHERE plan_id = ?")
      .bind(1, done ? DbValue(*done) : DbValue(nullptr))
      .bind(2, endTime)
      .bind(3, planId)
      .run();
  return true;
}

// Writes nothing; the result says whether the plan belongs to the member.
bool CloudStore::closeWithoutResults(std::int64_t userId, std::int64_t planId) { return ownsPlan(userId, planId); }

// Adds a row per call, so reporting the same repetition twice lists it twice. The plan's own count
// and record_flag are untouched.
bool CloudStore::recordDeletedRepetition(std::int64_t userId, std::int64_t planId, std::int64_t repetition,
                                         std::int64_t nowMs) {
  if (!ownsPlan(userId, planId)) return false;
  db_.prepare("INSERT INTO deleted_repetitions(plan_id, repetition, at_ms) VALUES(?, ?, ?)")
      .bind(1, planId)
      .bind(2, repetition)
      .bind(3, nowMs)
      .run();
  return true;
}

// A plan the member does not own gives the same empty array as one without results. Rows come back
// in the order the console sent them; stored text that does not parse is skipped after the limit
// has been applied, so a page can be shorter than the limit.
Json CloudStore::statistics(std::int64_t userId, std::int64_t planId, std::int64_t limit, std::int64_t offset) {
  Json list = Json::array();
  if (!ownsPlan(userId, planId)) return list;
  auto row = db_.prepare("SELECT row FROM statistics WHERE plan_id = ? ORDER BY position LIMIT ? OFFSET ?");
  row.bind(1, planId).bind(2, limit).bind(3, offset);
  while (row.step())
    if (auto value = parseJson(row.text(0))) list.push_back(std::move(*value));
  return list;
}

std::vector<TrainingRecord> CloudStore::trainingRecords(std::int64_t userId, std::int64_t limit) {
  std::vector<TrainingRecord> records;
  // Plans with only deleted repetitions have no end_time. "end_time IS NULL" is 0 or 1 and sorts
  // first, which puts these plans after the ones with results.
  auto row = db_.prepare(
      "SELECT plan_id, plan_type, total_count, current_count, end_time FROM plans WHERE user_id = ? AND"
      " (record_flag = 1 OR plan_id IN (SELECT plan_id FROM deleted_repetitions))"
      " ORDER BY end_time IS NULL, end_time DESC, plan_id DESC LIMIT ?");
  row.bind(1, userId).bind(2, limit);
  while (row.step()) {
    TrainingRecord record;
    record.planId = row.integer(0);
    record.planType = row.text(1);
    record.totalCount = row.integer(2);
    record.currentCount = row.optionalInteger(3);
    record.endTime = row.isNull(4) ? "" : row.text(4);
    records.push_back(std::move(record));
  }
  for (auto& record : records) {
    // Repetitions filed in the same millisecond keep their insertion order through rowid.
    auto deleted = db_.prepare("SELECT repetition FROM deleted_repetitions WHERE plan_id = ? ORDER BY at_ms, rowid");
    deleted.bind(1, record.planId);
    while (deleted.step()) record.deleted.push_back(deleted.integer(0));
    // At most 100 statistics rows go into a record.
    record.rows = statistics(userId, record.planId, 100, 0);
  }
  return records;
}

}  // namespace velmork::clouddev
