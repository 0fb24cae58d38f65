// The command transport's mapping: requests to calls, answers to responses, and the requests
// answered without a call; through the fake shell as a page would send them.
#include "shell/transport.h"

#include <gtest/gtest.h>

#include "shell/fake_shell.h"

namespace dornak::shell::transport {
namespace {

// Checks both directions of the mapping on hand-made values, then runs whole requests through
// FakeShell. The two helpers build bodies and JSON POST requests, and the tests share no other
// state. Error bodies are compared as complete JSON text, so a change of wording or quoting shows
// up here. The last test adds a command handler, to cover the calling window's label and a command
// nobody takes.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Request json_request(std::string path, std::string_view body) {
  return Request{"POST", std::move(path), {}, "application/json", bytes(body), "editor"};
}

TEST(Transport, RequestsBecomeCalls) {
  // std::get throws when to_call gave an Answer, so a request refused by mistake fails the test
  // here.
  auto call = std::get<Call>(to_call(json_request("/shot%5Fpng", R"({"id":7})")));
  EXPECT_EQ(call.name, "shot_png");
  EXPECT_EQ(call.window, "editor");
  ASSERT_NE(call.arguments(), nullptr);
  ASSERT_NE(call.arguments()->get("id"), nullptr);
  EXPECT_EQ(*json::read_u32(*call.arguments()->get("id")), 7u);

  // An empty JSON body is an empty argument record.
  auto empty = std::get<Call>(to_call(json_request("/current_shot", "")));
  EXPECT_TRUE(empty.arguments() != nullptr && empty.arguments()->is_object());

  // Any other body is the raw payload, and the headers go along as sent.
  Request raw{"POST", "/pin_image", {{"X-Params", "%7B%7D"}}, "application/octet-stream", Bytes{1, 2, 3}, "pin-1"};
  auto pin = std::get<Call>(to_call(std::move(raw)));
  ASSERT_NE(pin.body(), nullptr);
  EXPECT_EQ(*pin.body(), (Bytes{1, 2, 3}));
  // The lookup ignores case, X-Params being found as x-params, and the value stays
  // percent-encoded.
  ASSERT_NE(pin.header("x-params"), nullptr);
  EXPECT_EQ(*pin.header("x-params"), "%7B%7D");
}

TEST(Transport, UnreadableRequestsAreRefusedWithoutACall) {
  auto bad_json = std::get<Answer>(to_call(json_request("/shot_png", "{")));
  EXPECT_TRUE(bad_json.is_error());
  // Only the start of the position is checked, so the rest of the parser's message may change.
  EXPECT_NE(bad_json.error_text().find("line 1 column"), std::string::npos) << bad_json.error_text();

  Request too_big = json_request("/shot_png", "");
  // Plays a body refused while it was read: the error takes the body's place and its text must
  // come out of to_call unchanged, with 4 << 20 bytes shown as 4 MiB.
  too_big.body = fail(too_large(kMaxJsonBodyBytes));
  EXPECT_EQ(std::get<Answer>(to_call(std::move(too_big))).error_text(),
            "Der Aufruf ist größer als 4 MiB und wird nicht angenommen");
  EXPECT_EQ(body_limit("application/json"), kMaxJsonBodyBytes);
  EXPECT_EQ(body_limit("image/png"), kMaxBodyBytes);
}

TEST(Transport, AnswersBecomeResponses) {
  const struct {
    Answer answer;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {Answer::value(json::Json{{"id", 7}}), 200, "application/json", R"({"id":7})"},
      {Answer::null(), 200, "application/json", "null"},
      {Answer::bytes(bytes("PNG")), 200, "application/octet-stream", "PNG"},
      {Answer::error("Bild 7 ist nicht mehr vorhanden"), 400, "application/json",
       R"("Bild 7 ist nicht mehr vorhanden")"},
  };
  for (const auto& c : cases) {
    auto response = to_response(c.answer);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status) << c.body;
    EXPECT_EQ(response->content_type, c.type) << c.body;
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), c.body);
    EXPECT_EQ(response->headers, cors_headers());
  }
  // The null answer above still gives a response with the four characters of null as its body,
  // while none gives no response at all.
  EXPECT_FALSE(to_response(Answer::none()));
}

TEST(Transport, RequestsAnsweredWithoutACall) {
  EXPECT_EQ(answer_without_call("OPTIONS"), (Response{204, "", {}, cors_headers()}));
  for (std::string_view method : {"GET", "HEAD", ""}) {
    auto refused = answer_without_call(method);
    ASSERT_TRUE(refused) << method;
    EXPECT_EQ(refused->status, 405);
    // The inner quotes belong to the expected body, since the text is sent as a JSON string.
    EXPECT_EQ(std::string(refused->body.begin(), refused->body.end()), R"("Nur POST-Aufrufe")");
  }
  EXPECT_FALSE(answer_without_call("POST"));
  EXPECT_EQ(foreign_caller().status, 403);

  EXPECT_TRUE(is_own_page("dornak://localhost/index.html?tab=hotkeys"));
  // The first two begin with the origin's text but lack the slash right after it; the third has
  // another scheme.
  for (std::string_view uri : {"dornak://localhost.example/", "dornak://localhostx/", "http://localhost:1420/", ""}) {
    EXPECT_FALSE(is_own_page(uri)) << uri;
  }
}

TEST(Transport, TheFakeShellMapsRequestsAsTheRealOne) {
  FakeShell shell;
  shell.set_command_handler([](Call call, Responder respond) {
    if (call.name != "shot_png") return false;
    respond(Answer::bytes(bytes(call.window)));
    return true;
  });
  // The request names editor as its window but is sent from pin-3. The handler echoes call.window,
  // so the body shows which of the two counted.
  auto png = shell.request("pin-3", json_request("/shot_png", R"({"id":1})"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(std::string(png->body.begin(), png->body.end()), "pin-3");  // the label is the calling view's

  // Here the handler returns false without responding, and the error comes from the fake shell
  // itself.
  auto unknown = shell.request("editor", json_request("/no_such", "{}"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(std::string(unknown->body.begin(), unknown->body.end()), R"("Command no_such not found")");
}

}  // namespace
}  // namespace dornak::shell::transport
