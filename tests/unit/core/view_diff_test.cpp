// A view's changes: what goes out for each kind of difference, and that applying them gives the
// new view exactly.
#include "core/view_diff.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace velmork {
namespace {

// Compares two views given as JSON text, checks the list of changes between them and applies that
// list to the old view to get the new one. A change is an array holding a path and the new value,
// or the path alone when a key was removed; path steps are object keys or array indexes. The
// parameterised test runs each row of the table both ways, and a separate test feeds malformed or
// unfitting lists to applyViewChanges, which must return false.
struct DiffCase {
  const char* name;
  const char* before;
  const char* after;
  const char* changes;
};

const DiffCase diffCases[] = {
    {"unchanged", R"({"a":1,"b":{"c":[1,2]},"d":null})", R"({"b":{"c":[1,2]},"a":1,"d":null})", "[]"},
    {"changed leaf", R"({"a":{"b":1,"c":"x"}})", R"({"a":{"b":2,"c":"x"}})", R"([[["a","b"],2]])"},
    {"integer and float of one value", R"({"a":2})", R"({"a":2.0})", "[]"},
    {"removed key", R"({"a":1,"b":2})", R"({"a":1})", R"([[["b"]]])"},
    {"added key", R"({"a":1})", R"({"a":1,"b":{"c":true}})", R"([[["b"],{"c":true}]])"},
    {"value to null and back", R"({"a":1,"b":null})", R"({"a":null,"b":1})", R"([[["a"],null],[["b"],1]])"},
    {"array item changed", R"({"l":[{"t":"a"},{"t":"b"}]})", R"({"l":[{"t":"a"},{"t":"c"}]})",
     R"([[["l",1,"t"],"c"]])"},
    {"array grew", R"({"l":[1,2]})", R"({"l":[1,2,3]})", R"([[["l"],[1,2,3]]])"},
    {"array shrank", R"({"l":[1,2]})", R"({"l":[]})", R"([[["l"],[]]])"},
    {"object with another id", R"({"s":{"id":1,"v":{"x":1}}})", R"({"s":{"id":2,"v":{"x":1}}})",
     R"([[["s"],{"id":2,"v":{"x":1}}]])"},
    // A screen replaced by another of the same route keeps its place in the stack: it goes whole,
    // so the page mounts the new screen instead of patching the old one's state.
    {"stack entry with another id", R"({"stack":[{"id":1,"route":"r","view":{"n":1}}]})",
     R"({"stack":[{"id":2,"route":"r","view":{"n":1}}]})", R"([[["stack",0],{"id":2,"route":"r","view":{"n":1}}]])"},
    {"object that gains an id", R"({"s":{"v":1}})", R"({"s":{"id":2,"v":1}})", R"([[["s"],{"id":2,"v":1}]])"},
    {"object that loses its id", R"({"s":{"id":2,"v":1}})", R"({"s":{"v":1}})", R"([[["s"],{"v":1}]])"},
    {"type changed", R"({"t":null})", R"({"t":{"id":3,"text":"hi"}})", R"([[["t"],{"id":3,"text":"hi"}]])"},
};

class ViewDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(ViewDiff, SendsOnlyWhatChangedAndApplyingItGivesTheNewView) {
  const DiffCase& c = GetParam();
  const Json before = Json::parse(c.before);
  const Json after = Json::parse(c.after);
  Json path = Json::array();
  Json changes = Json::array();
  diffView(before, after, path, changes);
  EXPECT_EQ(changes, Json::parse(c.changes));
  // diffView uses the caller's path as it descends, so each step it adds has to be taken off
  // again.
  EXPECT_EQ(path, Json::array());
  // Through text, as the page receives it.
  Json applied = before;
  ASSERT_TRUE(applyViewChanges(applied, Json::parse(changes.dump())));
  // Member order is not part of a view.
  EXPECT_EQ(nlohmann::json::parse(applied.dump()), nlohmann::json::parse(after.dump())) << applied.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewDiff, ::testing::ValuesIn(diffCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores: "changed
                             // leaf" becomes "changed_leaf". The cast is needed because isalnum is
                             // undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(ViewChanges, ThatDoNotFitTheViewAreRefused) {
  const Json view = Json::parse(R"({"a":{"b":[1,2]}})");
  // In order: a list that is no array, a change without a path, an empty path, a missing parent,
  // an index past the end, removal of an array item, an index into an object, a third element, and
  // a path that is no array.
  for (const char* bad : {R"({"a":1})", R"([[]])", R"([[[],1]])", R"([[["x","y"],1]])", R"([[["a","b",5],1]])",
                          R"([[["a","b",0]]])", R"([[["a",0],1]])", R"([[["a"],1,2]])", R"([["a",1]])"}) {
    Json target = view;
    EXPECT_FALSE(applyViewChanges(target, Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace velmork
