/*
 * Turns a PhonePageData snapshot into one complete HTML page, appended piece by piece to a single
 * string from top to bottom. It reads no store and changes nothing: what the person does leaves as
 * a form post, and the outcome comes back in a later snapshot as the note. The post forms carry
 * the chosen member as a hidden userId, so a request names its member by itself. Strings from the
 * snapshot pass through htmlEscape on their way into the markup.
 */
#include "phone_page.hpp"

#include "cloud_service.hpp"

namespace velmork::clouddev {

// The caller has to fill groups and records for chosenMember beforehand, since nothing here
// filters them by member.
std::string renderPhonePage(const PhonePageData& data) {
  std::string memberOptions;
  // For member 7 with the nickname Ann the visible text is "Ann (7)" and the submitted value is 7.
  // The id in the text tells members with the same nickname apart.
  for (const auto& m : data.members) {
    memberOptions += "<option value='" + std::to_string(m.userId) + "'" +
                     (m.userId == data.chosenMember ? " selected" : "") + ">" + htmlEscape(m.nickname) + " (" +
                     std::to_string(m.userId) + ")</option>";
  }
  // The raw string ends at the first closing parenthesis directly followed by a double quote, so
  // the markup and styles in it must not contain that pair.
  std::string html = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Velmork phone app (development)</title>
<style>
body{font-family:sans-serif;background:#1d1f24;color:#fff;margin:0;padding:16px;max-width:560px}
h1{font-size:20px;color:#ff7d43} h2{font-size:16px;margin-top:28px}
form{background:#2a2d34;padding:12px;border-radius:8px;margin:8px 0}
label{display:block;margin:6px 0 2px;font-size:13px;color:#ccc}
input,select{width:100%;box-sizing:border-box;padding:6px;border-radius:4px;border:1px solid #555;background:#111;color:#fff}
button{margin-top:10px;padding:8px 16px;border:0;border-radius:18px;color:#fff;background:linear-gradient(90deg,#ff7d43,#feba11)}
.note{background:#3a2a1f;padding:8px;border-radius:6px} .row{display:flex;gap:8px} .row>div{flex:1}
code{word-break:break-all}
.record{background:#2a2d34;padding:10px 12px;border-radius:8px;margin:8px 0;font-size:14px}
table{border-collapse:collapse;margin-top:6px;font-size:13px} td,th{padding:2px 10px 2px 0;text-align:left}
</style></head><body>
<h1>Velmork phone app (development)</h1>
)";
  if (!data.note.empty()) html += "<p class='note' id='note'>" + htmlEscape(data.note) + "</p>\n";

  // Sent as GET, so the choice lands in the address as /phone?member=7 and a reload keeps the same
  // member.
  html += "<form method='get' action='/phone'><label for='member'>Member</label><select id='member' name='member'>" +
          memberOptions + "</select><button type='submit'>Switch member</button></form>\n";

  html += "<h2>Confirm a login</h2>\n";
  if (data.waitingScans.empty()) html += "<p>No scan code is waiting. Open the console's login screen first.</p>\n";
  // Each waiting code gets a form of its own, so the pressed button alone decides which scanId is
  // sent.
  for (const auto& [scanId, age] : data.waitingScans) {
    html += "<form method='post' action='/phone/confirm' class='scan'><input type='hidden' name='scanId' value='" +
            htmlEscape(scanId) + "'><input type='hidden' name='userId' value='" +
            std::to_string(data.chosenMember) + "'>Code <code>" + htmlEscape(scanId) + "</code>, shown " +
            std::to_string(age) + " s ago<br><button type='submit'>Log in on the console</button></form>\n";
  }
  // Posts the same two fields to the same path as the buttons above, so the handler needs no
  // second case for a typed id.
  html += "<form method='post' action='/phone/confirm'><label for='scanId'>Or type a scan id</label>"
          "<input id='scanId' name='scanId' autocomplete='off'><input type='hidden' name='userId' value='" +
          std::to_string(data.chosenMember) + "'><button type='submit'>Confirm</button></form>\n";

  html += "<h2>New plan group</h2>\n<form method='post' action='/phone/group'><input type='hidden' name='userId' "
          "value='" + std::to_string(data.chosenMember) + "'><div class='row'><div><label for='pgName'>Name</label>"
          "<input id='pgName' name='pgName' maxlength='60' required></div><div><label for='pgMode'>Description</label>"
          "<input id='pgMode' name='mode' maxlength='60'></div></div><button type='submit'>Add group</button></form>\n";
  html += "<h2>Add a plan</h2>\n<form method='post' action='/phone/plan'><input type='hidden' name='userId' value='" +
          std::to_string(data.chosenMember) + "'><label for='groupId'>Group</label><select id='groupId' name='groupId'>";
  // With no groups the select stays empty and a browser then sends no groupId at all; the new
  // group field below is the way to name one in that case.
  for (const auto& [id, name] : data.groups)
    html += "<option value='" + std::to_string(id) + "'>" + htmlEscape(name) + "</option>";
  html += "</select><div class='row'><div><label for='newGroup'>or a new group named</label>"
          "<input id='newGroup' name='newGroup' maxlength='60'></div><div><label for='groupMode'>its description</label>"
          "<input id='groupMode' name='groupMode' maxlength='60'></div></div>"
          "<div class='row'><div><label for='planType'>Mode</label><select id='planType' name='planType'>";
  // The code is what the form submits as planType, the name is only shown. Both go into the page
  // without htmlEscape, so a name containing an ampersand or angle bracket would have to be
  // written here already escaped.
  static const char* modes[][2] = {{"M01", "Fitness Test"},     {"M02", "Equal-strength Basic"}, {"M03", "CON Training"},
                                   {"M04", "ECC Training"},     {"M05", "Equal-speed"},          {"M06", "Release"},
                                   {"M07", "Elasticity"},       {"M08", "Water Resistance"}};
  for (const auto& mode : modes)
    html += std::string("<option value='") + mode[0] + "'>" + mode[0] + " " + mode[1] + "</option>";
  html += "</select></div><div><label for='totalCount'>Repetitions</label>"
          "<input id='totalCount' name='totalCount' type='number' min='1' max='300' value='12'></div></div>";
  // The first string serves as the input's id, its form field name and the label's target, so
  // renaming it changes what the server receives. A field left blank is still posted, as an empty
  // string.
  static const char* parameters[][2] = {{"powerIn", "CON strength (kg)"}, {"powerOut", "ECC strength (kg)"},
                                        {"speedIn", "CON speed (m/s)"},   {"speedOut", "ECC speed (m/s)"},
                                        {"elasticRatio", "Elasticity"},   {"resistanceRatio", "Resistance"}};
  html += "<div class='row'>";
  int column = 0;
  for (const auto& p : parameters) {
    html += std::string("<div><label for='") + p[0] + "'>" + p[1] + "</label><input id='" + p[0] + "' name='" + p[0] +
            "' inputmode='decimal'></div>";
    // Two inputs share a row. After the second, fourth and sixth the row is closed and a new one
    // opened; the closing div after the loop ends the last one, whether it is empty or, with an
    // odd number of parameters, half full.
    if (++column % 2 == 0) html += "</div><div class='row'>";
  }
  html += "</div><button type='submit'>Add plan</button></form>\n";

  // What the console reported: a set's results and the repetitions deleted during it.
  html += "<h2>Training records</h2>\n";
  if (data.records.empty()) html += "<p>No results or deleted repetitions from the console yet.</p>\n";
  for (const auto& record : data.records) {
    std::string deleted;
    // The separator goes in front of every number but the first: 3 and 5 become "3, 5".
    for (const auto repetition : record.deleted) deleted += (deleted.empty() ? "" : ", ") + std::to_string(repetition);
    // A record without a currentCount shows a dash, for example "-/12 repetitions", which keeps it
    // distinct from a reported count of 0. An empty endTime is read as no results yet.
    html += "<div class='record' data-plan='" + std::to_string(record.planId) + "'><b>Plan " +
            std::to_string(record.planId) + "</b> " + htmlEscape(record.planType) + ", " +
            (record.currentCount ? std::to_string(*record.currentCount) : std::string("-")) + "/" +
            std::to_string(record.totalCount) + " repetitions" +
            (record.endTime.empty() ? std::string(", no results yet") : ", ended " + htmlEscape(record.endTime)) +
            "<br>Deleted repetitions: <span class='deleted'>" + (deleted.empty() ? "none" : deleted) + "</span>";
    if (!record.rows.empty()) {
      html += "<table><tr><th>Indicator</th><th>Target</th><th>Total</th><th>Finished</th></tr>";
      for (const auto& row : record.rows) {
        // Null values become a dash, others their text. The calls below must keep the order of the
        // table's headings: type, targetVal, allVal, finishVal.
        auto cell = [&](const char* name) {
          const Json& value = field(row, name);
          return htmlEscape(value.is_null() ? "-" : valueText(value));
        };
        html += "<tr><td>" + cell("type") + "</td><td>" + cell("targetVal") + "</td><td>" + cell("allVal") +
                "</td><td>" + cell("finishVal") + "</td></tr>";
      }
      html += "</table>";
    }
    html += "</div>\n";
  }
  html += "</body></html>\n";
  return html;
}

}  // namespace velmork::clouddev
