#pragma once
// A page's edit of one settings section, as a list of changes applied to the section as the
// store holds it at that moment (through SettingsStore::update), so that keys and list
// elements the page did not touch keep what other writers stored meanwhile.
//
// Each change is an object:
//   {"op": "set", "key": K, "value": V}        K becomes V
//   {"op": "remove", "key": K}                 K is taken out
//   {"op": "default", "key": K, "value": V}    K becomes V when it is absent or holds a value
//       of another JSON type; otherwise it stays as it is
//   {"op": "put", "key": K, "match": M, "value": V, "nth": N}
//       in the list K, the Nth element (counting from 0; 0 when N is left out) of those that
//       have every field of M (equal values) becomes V; V is appended when fewer than N + 1
//       have; a K that is no list becomes [V]
//   {"op": "drop", "key": K, "match": M, "nth": N}
//       the Nth element (as for put) of the list K that has M goes; nothing when there is none.
//       Elements are found by their fields, so two equal elements stay two: taking one of
//       them away leaves the other
//   {"op": "dropIncomplete", "key": K, "need": {F: KIND, ...}}
//       every element of the list K that is not an object with each field F of its KIND goes;
//       KIND is "text" (a text that is not empty), "object", "list" or "any" (present). A K
//       that is absent stays absent; one that is no list becomes []
//   {"op": "dropUnlisted", "key": K, "match": M, "field": F, "in": L, "inField": G}
//       every element of the list K that has M and whose F is the G of no element of the
//       list L goes (a favourite of a command that no longer exists); K becomes a list
#include "base/json.hpp"
#include "base/result.hpp"

namespace zilk::core {

// Checks every change before any is applied: a request with one bad change changes nothing.
Result<void> check_settings_changes(const Json& changes);

// Applies checked changes in order.
void apply_settings_changes(Json& section, const Json& changes);

} // namespace zilk::core
