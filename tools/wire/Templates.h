// What `wire sample` and `wire annotations` print: a record's JSON with
// every key at its default, in wire order (one element in each list, so the
// element's keys show too), and Lua language-server annotations of every
// request and reply record. Main thread only; records are made for the
// purpose and the session is not touched.
#pragma once

#include <string>

// The template of request kind KIND ("3") or reply code CODE ("0x0303" or
// "0303"): indented JSON, keys in wire order. Empty when there is no such
// built record.
std::string sampleJson(const std::string& kindOrCode);

// ---@class / ---@field lines for every request and reply record; a record's
// nested records and list elements are classes of their own, named after
// the record and the key ("RAllItemsInfo.item").
std::string luaAnnotations();
