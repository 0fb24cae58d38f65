// Parameter taking: named arguments, "x-params" decoding and the image commands' records.
#include "commands/params.h"

#include <gtest/gtest.h>

namespace dornak::commands {
namespace {

Call json_call(std::string name, std::string_view args) {
  Call call;
  call.name = std::move(name);
  call.payload = *json::parse(args);
  return call;
}

// The default body is never decoded as an image here. It only has to be bytes, and to come back
// unchanged in the request.
Call raw_call(std::vector<Header> headers, Bytes body = {0x89, 'P', 'N', 'G'}) {
  Call call;
  call.name = "pin_image";
  call.payload = std::move(body);
  call.headers = std::move(headers);
  return call;
}

TEST(Argument, ErrorsComeInTheFrameOfTheKeyAndCommand) {
  EXPECT_EQ(argument(json_call("shot_png", "{}"), "id", json::read_u32).error(),
            "invalid args `id` for command `shot_png`: command shot_png missing required key id");
  // An array has no named members, so it gets the same error as an object without the key.
  EXPECT_EQ(argument(json_call("shot_png", "[1]"), "id", json::read_u32).error(),
            "invalid args `id` for command `shot_png`: command shot_png missing required key id");
  EXPECT_EQ(argument(json_call("shot_png", R"({"id":"7"})"), "id", json::read_u32).error(),
            "invalid args `id` for command `shot_png`: invalid type: string \"7\", expected u32");
  // A bytes payload offers no arguments at all, which gives a text of its own instead of the
  // missing-key one.
  Call raw = raw_call({});
  raw.name = "copy_text";
  EXPECT_EQ(argument(raw, "text", json::read_string).error(),
            "invalid args `text` for command `copy_text`: command copy_text expected a value for key text but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(*argument(json_call("shot_png", R"({"other":1,"id":7})"), "id", json::read_u32), 7u);
}

TEST(RawRequest, ChecksComeInOrder) {
  // A JSON payload is refused whatever the headers hold.
  Call json_payload = json_call("pin_image", "{}");
  // Decodes to {"scale":2}, a valid record, so only the payload check can be what refuses this
  // call.
  json_payload.headers = {{"x-params", "%7B%22scale%22%3A2%7D"}};
  EXPECT_EQ(raw_request(json_payload).error(), "Bilddaten fehlen");
  EXPECT_EQ(raw_request(raw_call({})).error(), "Parameter fehlen");
  EXPECT_EQ(raw_request(raw_call({{"x-other", "{}"}})).error(), "Parameter fehlen");
  // A byte above 0x7E is refused before decoding, even where the text would be valid JSON.
  EXPECT_EQ(raw_request(raw_call({{"x-params", "{\"scale\":2,\"n\":\"\xC3\xA4\"}"}})).error(), "Parameter fehlen");
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the 2 would become part of it. Byte 0x01 lies below 0x20 and is not a tab, so the header
  // is refused before it is parsed.
  EXPECT_EQ(raw_request(raw_call({{"x-params",
                                   "{\"scale\":\x01"
                                   "2}"}}))
                .error(),
            "Parameter fehlen");
  // Positions count in the decoded text: this is {} after decoding, and column 2 is its closing
  // brace.
  EXPECT_EQ(raw_request(raw_call({{"x-params", "%7B%7D"}})).error(), "missing field `scale` at line 1 column 2");
  // Decodes to {"scale":2} x, where the object takes columns 1 to 11, the space 12 and the stray x
  // 13.
  EXPECT_EQ(raw_request(raw_call({{"x-params", "%7B%22scale%22%3A2%7D%20x"}})).error(),
            "trailing characters at line 1 column 13");
}

TEST(RawRequest, ReadsTheFirstHeaderWithoutRegardToCase) {
  // The second header decodes to {}, which lacks the scale, so the read succeeds only if the first
  // one is taken.
  auto scaled = raw_request(raw_call({{"X-Params", "%7B%22scale%22%3A2%7D"}, {"x-params", "%7B%7D"}}));
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(scaled->params, ScaleParams{2.0});
  EXPECT_EQ(scaled->body, (Bytes{0x89, 'P', 'N', 'G'}));
  // Tab is the one control character the header check lets through, and JSON skips it as
  // whitespace. The text also shows that a header without percent encoding is accepted.
  auto tabbed = raw_request(raw_call({{"x-params", "\t{\"scale\": 1.5}\t"}}));
  ASSERT_TRUE(tabbed) << tabbed.error();
  EXPECT_EQ(tabbed->params.scale, 1.5);
}

TEST(ExportParams, ReadingRules) {
  // Follows the last steps of raw_request, parse then read, with errors as text with their
  // position, but without a call or header around them.
  auto read = [](std::string_view text) -> Result<ExportParams> {
    auto node = json::parse(text);
    if (!node) return fail(node.error().text());
    auto params = read_export_params(*node);
    if (!params) return fail(params.error().text());
    return *params;
  };
  const ExportParams copy{2.0, ExportTarget{ExportTarget::Copy{}}};
  EXPECT_EQ(*read(R"({"scale":2,"target":{"kind":"copy"}})"), copy);
  EXPECT_EQ(*read(R"({"target":{"kind":"copy"},"scale":2.0})"), copy);
  // Neither the unknown "extra" nor a "path" beside "copy" is an error, and neither leaves a trace
  // in the record.
  EXPECT_EQ(*read(R"({"scale":2,"extra":[1],"target":{"kind":"copy","path":"/tmp/x.png"}})"), copy);
  EXPECT_EQ(*read(R"({"scale":1,"target":{"kind":"save"}})"), (ExportParams{1.0, ExportTarget{ExportTarget::Save{}}}));
  EXPECT_EQ(*read(R"({"scale":1,"target":{"path":"/a b.png","kind":"saveAs"}})"),
            (ExportParams{1.0, ExportTarget{ExportTarget::SaveAs{"/a b.png"}}}));

  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"scale":1,"target":{"kind":"SaveAs","path":"/x"}})",
       "unknown variant `SaveAs`, expected one of `copy`, `save`, `saveAs` at line 1 column 36"},
      {R"({"scale":1,"target":{"kind":"saveAs"}})", "missing field `path` at line 1 column 37"},
      {R"({"scale":1,"target":{}})", "missing field `kind` at line 1 column 22"},
      {R"({"target":{"kind":"copy"}})", "missing field `scale` at line 1 column 26"},
      {R"({"scale":1})", "missing field `target` at line 1 column 11"},
      {R"({"scale":1,"scale":2,"target":{"kind":"copy"}})", "duplicate field `scale` at line 1 column 20"},
      {R"({"scale":"2","target":{"kind":"copy"}})", "invalid type: string \"2\", expected f64 at line 1 column 12"},
      {R"({"scale":1,"target":{"kind":"saveAs","path":3}})",
       "invalid type: integer `3`, expected a string at line 1 column 45"},
      // A save-as path with a NUL would write a file under the name cut at the NUL.
      {R"({"scale":1,"target":{"kind":"saveAs","path":"/tmp/a.png\u0000.jpg"}})",
       "invalid value: a path with a NUL character, expected a path at line 1 column 66"},
      // A relative path would land in whatever folder the program was started in.
      {R"({"scale":1,"target":{"kind":"saveAs","path":"relativ.png"}})",
       "Pfad ist nicht absolut: relativ.png at line 1 column 57"},
      {R"({"scale":1,"target":{"kind":"saveAs","path":"/tmp/a\nb.png"}})",
       "Pfad mit Steuerzeichen: /tmp/a\\u000Ab.png at line 1 column 59"},
  };
  for (const auto& [text, message] : errors) EXPECT_EQ(read(text).error(), message) << text;
}

}  // namespace
}  // namespace dornak::commands
