// The dispatcher against the contract fixture that the page's tests read too
// (contract/bridge.json): command names, where each runs, and the "x-params" encoding.
#include <gtest/gtest.h>

#include <set>

#include "commands/dispatcher.h"
#include "support/scratch.h"

namespace dornak::commands {
namespace {

// Holds the command table, raw_request and percent_decode against examples from one JSON fixture.
// Each test parses the fixture afresh through this helper, then walks one of its sections and
// compares what the C++ side yields with what the fixture records. A parse failure is reported
// here without ending the test, which goes on with an empty node.
json::Node contract() {
  auto node = json::parse(testing::source_file("contract/bridge.json"));
  EXPECT_TRUE(node) << node.error().text();
  return node ? *node : json::Node{};
}

TEST(Contract, CommandNamesAndThreadsMatch) {
  const json::Node fixture = contract();
  const json::Node* commands = fixture.get("commands");
  ASSERT_NE(commands, nullptr);
  // Sets make the comparison independent of order, and it works both ways: a name known to one
  // side alone, or one with a different thread, makes them unequal.
  std::set<std::pair<std::string, std::string>> theirs;
  for (const json::Node& command : commands->items) {
    theirs.emplace(command.get("name")->text, command.get("runs")->text);
  }
  std::set<std::pair<std::string, std::string>> ours;
  for (const CommandName& command : kCommands) {
    ours.emplace(std::string(command.name), command.runs == Runs::Task ? "task" : "main");
  }
  EXPECT_EQ(ours, theirs);
}

TEST(Contract, XParamsHeadersDecodeToTheirRecords) {
  const json::Node fixture = contract();
  for (const json::Node& example : fixture.get("xParams")->items) {
    Call call;
    call.name = example.get("command")->text;
    // The bytes only give the payload its raw-body form. With a JSON payload raw_request would
    // stop at "Bilddaten fehlen" before it looked at the header.
    call.payload = Bytes{1, 2, 3};
    call.headers = {{"x-params", example.get("header")->text}};
    const json::Json expected = json::to_json(*example.get("params"));
    if (call.name == "export_image") {
      auto read = raw_request(call, read_export_params);
      ASSERT_TRUE(read) << read.error();
      json::Json target;
      // Rebuilds the tagged JSON form from the variant, so that the target can be compared with
      // the fixture's object as a whole. The if constexpr keeps t.path from being compiled for
      // Copy and Save, which have no such member.
      std::visit(
          [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ExportTarget::Copy>) target = {{"kind", "copy"}};
            if constexpr (std::is_same_v<T, ExportTarget::Save>) target = {{"kind", "save"}};
            if constexpr (std::is_same_v<T, ExportTarget::SaveAs>) target = {{"kind", "saveAs"}, {"path", t.path}};
          },
          read->params.target.value);
      EXPECT_EQ(read->params.scale, expected["scale"].get<double>());
      EXPECT_EQ(target, expected["target"]);
    } else {
      auto read = raw_request(call);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->params.scale, expected["scale"].get<double>());
    }
  }
}

TEST(Contract, PercentDecodeExamples) {
  const json::Node fixture = contract();
  for (const json::Node& pair : fixture.get("percentDecode")->items) {
    EXPECT_EQ(percent_decode(pair.items.at(0).text), pair.items.at(1).text) << pair.items.at(0).text;
  }
}

}  // namespace
}  // namespace dornak::commands
