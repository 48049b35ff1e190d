#include "velko/base/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velko::json;

// The writer stands in for nlohmann's dump(2) on large documents, so the two must agree byte for byte
// (numbers that aren't 64-bit integers aside: those are written in their shortest form).
TEST(PrettyWriter, WritesWhatNlohmannWrites)
{
    PrettyWriter w;
    w.begin_object();
    w.key("empty object");
    w.begin_object();
    w.end_object();
    w.key("empty list");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    w.value("a\"b\\c\n\t\x01\x1f\x7f/\xc3\xa9");
    w.value(uint64_t{18446744073709551615ULL});
    w.value(int64_t{INT64_MIN});
    w.value(true);
    w.value(false);
    w.null();
    w.begin_object();
    w.key("k");
    w.value("v");
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("bad utf-8 \xff");
    w.value("x\xffy");
    w.end_object();

    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["empty object"] = nlohmann::ordered_json::object();
    j["empty list"] = nlohmann::ordered_json::array();
    j["list"] = {"a\"b\\c\n\t\x01\x1f\x7f/\xc3\xa9", 18446744073709551615ULL, INT64_MIN, true, false, nullptr, {{"k", "v"}}, nlohmann::ordered_json::array()};
    j["bad utf-8 \xff"] = "x\xffy";
    EXPECT_EQ(w.take(), j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
