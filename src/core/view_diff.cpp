/*
 * Computes the changes between two JSON trees and replays such a list on a third. The comparison
 * descends both trees together with one shared path, pushing a step before each descent and
 * removing it afterwards, while the replay walks each path down to its parent and edits there.
 * Going from {"a":[1,2]} to {"a":[1,3]} gives one change, [["a",1],3].
 */
#include "core/view_diff.hpp"

namespace velmork {

namespace {

void set(const Json& path, const Json& value, Json& changes) { changes.push_back(Json::array({path, value})); }

bool sameIdentity(const Json& before, const Json& after) {
  const auto a = before.find("id");
  const auto b = after.find("id");
  // Two objects without an id count as the same one; an id on one side only makes them different.
  if (a == before.end() || b == after.end()) return a == before.end() && b == after.end();
  return *a == *b;
}

}  // namespace

void diffView(const Json& before, const Json& after, Json& path, Json& changes) {
  if (before.type() != after.type()) {
    // Integers and floating numbers are one kind on the page.
    if (!(before.is_number() && after.is_number() && before == after)) set(path, after, changes);
    // So 1 against 1.0 adds nothing, while 1 against 1.5 is set.
    return;
  }
  if (before.is_object()) {
    if (!sameIdentity(before, after)) {
      set(path, after, changes);
      return;
    }
    for (const auto& [key, value] : before.items()) {
      if (!after.contains(key)) {
        path.push_back(key);
        // The path is copied into the change, so the shared one can be altered afterwards.
        changes.push_back(Json::array({path}));
        path.erase(path.size() - 1);
      }
    }
    for (const auto& [key, value] : after.items()) {
      path.push_back(key);
      const auto old = before.find(key);
      if (old == before.end()) {
        set(path, value, changes);
      } else {
        diffView(*old, value, path, changes);
      }
      path.erase(path.size() - 1);
    }
    return;
  }
  if (before.is_array()) {
    if (before.size() != after.size()) {
      set(path, after, changes);
      return;
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
      // The index is stored as an unsigned number, the kind applyViewChanges requires for an array
      // step.
      path.push_back(i);
      diffView(before[i], after[i], path, changes);
      path.erase(path.size() - 1);
    }
    return;
  }
  if (before != after) set(path, after, changes);
}

bool applyViewChanges(Json& target, const Json& changes) {
  if (!changes.is_array()) return false;
  for (const Json& change : changes) {
    if (!change.is_array() || change.empty() || change.size() > 2 || !change[0].is_array() || change[0].empty()) {
      return false;
    }
    const Json& path = change[0];
    Json* parent = &target;
    // Stops one step short of the end, since the last step is set or removed on its parent.
    // Intermediate steps must already exist.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const Json& key = path[i];
      if (parent->is_object() && key.is_string()) {
        const auto it = parent->find(key.get_ref<const std::string&>());
        if (it == parent->end()) return false;
        parent = &*it;
      } else if (parent->is_array() && key.is_number_unsigned() && key.get<std::size_t>() < parent->size()) {
        parent = &(*parent)[key.get<std::size_t>()];
      } else {
        return false;
      }
    }
    const Json& last = path.back();
    // Setting a missing member creates it and removing a missing one does nothing; neither counts
    // as a failure.
    if (parent->is_object() && last.is_string()) {
      if (change.size() == 2) {
        (*parent)[last.get_ref<const std::string&>()] = change[1];
      } else {
        parent->erase(last.get_ref<const std::string&>());
      }
    } else if (parent->is_array() && last.is_number_unsigned() && last.get<std::size_t>() < parent->size() &&
               change.size() == 2) {
      (*parent)[last.get<std::size_t>()] = change[1];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace velmork
