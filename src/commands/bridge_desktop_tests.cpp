// The real shell under a display with the command dispatcher behind it: the page built by Vite in
// real WebKitGTK web views, its policy, the command bridge in both directions, events between
// windows, and the lock-down.
#include "shell/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include "assets/serve.h"
#include "commands/dispatcher.h"
#include "support/scratch.h"

namespace dornak::shell {
namespace {

// Drives one real GtkShell and its command dispatcher from gtest. Desktop builds both, open_window
// brings up a page per label, and run_js evaluates a script in it and hands back the parsed JSON
// for checking. The tests share that shell, so the "editor" window and the commands defined on the
// dispatcher outlive the test that made them. The restart tests stand apart: they start a probe
// program through popen and judge it by its output and exit status.
constexpr std::size_t kBigBody = 20 * 1024 * 1024;

// Only the low eight bits count: i = 0 gives 7, i = 1 gives 38. Without the shift the bytes would
// repeat every 256; with it, i = 8192 gives 7 ^ 1 = 6, so a block lost or moved by 8 KiB shows up.
// For the sizes used here i * 31 + 7 stays below 2^31, which keeps the page's 32-bit arithmetic in
// step.
std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 31 + 7) ^ (i >> 13)); }
// The same pattern in the page.
constexpr const char* kPatternJs = "const pattern = (i) => ((i * 31 + 7) ^ (i >>> 13)) & 255;";

// gtest runs SetUp before the first test and TearDown after the last. The members are static
// because the tests reach them through the accessors, without an instance.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    // A fatal failure here keeps gtest from running the tests at all, so none of them dereferences
    // an empty shell_.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shell_ = std::make_unique<GtkShell>();
    // The App is built on the shell, which therefore has to exist first.
    dispatcher_ = std::make_unique<commands::Dispatcher>(App(*shell_));
    shell_->set_command_handler(dispatcher_->as_command_handler());
  }
  // The reverse of SetUp: the dispatcher goes while the shell its App was built on still exists.
  void TearDown() override {
    dispatcher_.reset();
    shell_.reset();
  }

  // Valid only between SetUp and TearDown; outside of that the pointer is empty.
  static GtkShell& shell() { return *shell_; }
  static commands::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  static inline std::unique_ptr<GtkShell> shell_;
  static inline std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// Compared without regard to the order of object keys.
using Value = nlohmann::json;

// The body may use await and returns its result, which arrives as JSON text. A failed evaluation
// is recorded without ending the test and yields null, so later lookups by key find null.
Value run_js(std::string_view label, const std::string& body, int timeout_ms = 20000) {
  auto text = Desktop::shell().evaluate_and_wait(label, body, timeout_ms);
  EXPECT_TRUE(text) << (text ? "" : text.error());
  if (!text) return nullptr;
  return Value::parse(*text);
}

// Opens a window (once) and waits until its page has loaded; true when its script installed the
// bridge.
bool open_window(const std::string& label, WindowOptions options = {}) {
  GtkShell& shell = Desktop::shell();
  // An existing window is taken as it is: the options count only on the first call for a label,
  // and their title and size are overwritten here.
  if (!shell.has_window(label)) {
    options.title = label;
    options.size = {640, 480};
    EXPECT_TRUE(shell.create_window(label, options));
  }
  // Asks the page again and again until the condition holds or time runs out. An evaluation that
  // fails, as it may while the page is loading, counts as "not yet". The answer is JSON text,
  // hence the comparison with "true".
  auto holds = [&](const char* condition, int timeout_ms) {
    return shell.spin_until(
        [&] {
          auto state = shell.evaluate_and_wait(label, std::string("return ") + condition + ";", 2000);
          return state && *state == "true";
        },
        timeout_ms);
  };
  EXPECT_TRUE(holds("document.readyState === 'complete'", 20000)) << "the page of " << label << " did not load";
  // The bridge gets its own, shorter wait after loading, so a page that did not load and a page
  // without a bridge are reported apart.
  return holds("!!window[Symbol.for('dornak.bridge')]", 3000);
}

// A macro, because ASSERT_TRUE has to return from the test itself, not from a helper. It is
// variadic since the preprocessor splits at commas inside the braces of a WindowOptions
// initializer.
#define OPEN_WINDOW(...) ASSERT_TRUE(open_window(__VA_ARGS__)) << "the page did not install its bridge"

TEST(GtkShell, PageLoadsUnderItsPolicy) {
  OPEN_WINDOW("editor");
  // The violation listener is registered before the script tries anything the policy refuses; an
  // event fired earlier would be missed.
  Value out = run_js("editor", R"JS(
    const out = {};
    out.label = window[Symbol.for('dornak.label')];
    out.url = location.href;
    out.moduleScript = [...document.scripts].some((s) => s.type === 'module' && s.src.includes('/assets/'));
    out.styleRules = [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0);
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));

    // Fonts: every face of the page's style sheet.
    const faces = [...document.fonts];
    await Promise.all(faces.map((f) => f.load().catch(() => null)));
    out.fonts = faces.length;
    out.fontsFailed = faces.filter((f) => f.status !== 'loaded').length;

    // An image made in the page, shown through a blob: URL.
    const canvas = document.createElement('canvas');
    canvas.width = 3; canvas.height = 2;
    canvas.getContext('2d').fillRect(0, 0, 3, 2);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const image = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight);
      img.onerror = () => resolve('refused');
      img.src = src;
    });
    out.blobImage = await image(URL.createObjectURL(blob));
    out.remoteImage = await image('http://127.0.0.1:9/x.png');

    // An inline script added to the page must not run.
    window.inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.head.appendChild(script);
    await new Promise((r) => setTimeout(r, 100));
    out.inlineRan = window.inlineRan;
    out.violations = violations;
    return out;
  )JS");
  EXPECT_EQ(out["label"], "editor");
  EXPECT_EQ(out["url"], "dornak://localhost/index.html");
  EXPECT_EQ(out["moduleScript"], true);
  EXPECT_GT(out["styleRules"].get<int>(), 0);
  // Without a face on the page, the zero failures expected next would prove nothing.
  EXPECT_GT(out["fonts"].get<int>(), 0);
  EXPECT_EQ(out["fontsFailed"], 0);
  EXPECT_EQ(out["blobImage"], "3x2");
  EXPECT_EQ(out["remoteImage"], "refused");
  EXPECT_EQ(out["inlineRan"], false);
  const auto& violations = out["violations"];
  // Which of the two directive names is reported depends on the engine. The list may hold other
  // violations too, so one match is enough.
  const bool script_refused = std::any_of(violations.begin(), violations.end(),
                                          [](const Value& v) { return v == "script-src" || v == "script-src-elem"; });
  // That the inline script did not run is only half the proof; the reported violation shows that
  // the policy stopped it.
  EXPECT_TRUE(script_refused) << violations.dump();
}

TEST(GtkShell, JsonRoundTripAndErrorsAsPlainStrings) {
  OPEN_WINDOW("editor");
  ASSERT_TRUE(Desktop::dispatcher().define(
      {"shot_info", commands::Runs::MainThread, [](const Call& call, App&) {
         auto id = commands::argument(call, "id", json::read_u32);
         if (!id) return Answer::error(id.error());
         // The window comes from the call, not from its arguments. The page claims to be
         // "settings" in both an argument and a header, and must still be answered as "editor".
         // The text carries a quote, an umlaut and a closing script tag to test the escaping.
         return Answer::value({{"id", *id}, {"window", call.window}, {"text", "ä \"</script>"}});
       }}));
  // A task command runs on a thread of its own; its answer is delivered on the main thread.
  ASSERT_TRUE(Desktop::dispatcher().define({"screen_access", commands::Runs::Task, [](const Call&, App& app) {
                                              // The answer tells where the command ran: "granted"
                                              // comes back only from a thread other than the main
                                              // one.
                                              return Answer::value(app.main_thread().is_current() ? "on the main thread"
                                                                                                  : "granted");
                                            }}));
  // settle turns a rejection into an ordinary value, so one refused call does not end the script,
  // and it keeps the error's type, which must be a plain string. In the last call the id is valid,
  // leaving the size as the reason for refusal: three million zeros take two characters each.
  Value out = run_js("editor", R"JS(
    const b = window[Symbol.for('dornak.bridge')];
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ type: typeof error, error }));
    return {
      ok: await settle(b.invoke('shot_info', { id: 5, window: 'settings' }, { headers: { 'x-window': 'settings' } })),
      missing: await settle(b.invoke('shot_info', {})),
      unknown: await settle(b.invoke('Shot_info', {})),
      stub: await settle(b.invoke('copy_text', { text: 'x' })),
      version: await settle(b.invoke('plugin:app|version')),
      refused: await settle(b.invoke('plugin:window|close')),
      task: await settle(b.invoke('screen_access')),
      get: await fetch('ipc://localhost/current_shot').then((r) => r.status),
      tooBig: await settle(b.invoke('shot_info', { id: 1, pad: new Array(3000000).fill(0) })),
    };
  )JS");
  EXPECT_EQ(out["ok"]["value"], (Value{{"id", 5}, {"window", "editor"}, {"text", "ä \"</script>"}}));
  EXPECT_EQ(out["missing"]["type"], "string");
  EXPECT_EQ(out["missing"]["error"],
            "invalid args `id` for command `shot_info`: command shot_info missing required key id");
  // Command names are matched with regard to case: shot_info is defined, Shot_info is not.
  EXPECT_EQ(out["unknown"]["error"], "Command Shot_info not found");
  EXPECT_EQ(out["stub"]["error"], "Der Befehl copy_text ist in dieser Version noch nicht eingebaut");
  EXPECT_EQ(out["version"]["value"], "0.4.0");
  EXPECT_EQ(out["refused"]["error"], "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(out["task"]["value"], "granted");
  EXPECT_EQ(out["get"], 405);
  // JSON arguments of 6 MB are refused before they are parsed into a tree many times that size.
  EXPECT_EQ(out["tooBig"]["error"], "Der Aufruf ist größer als 4 MiB und wird nicht angenommen");
}

TEST(GtkShell, BigBodiesCrossByteExactInBothDirections) {
  OPEN_WINDOW("editor");
  // Shared with the handler, which stays defined on the dispatcher after this test has returned; a
  // reference to a local would dangle.
  auto received = std::make_shared<std::optional<commands::RawRequest<commands::ScaleParams>>>();
  ASSERT_TRUE(
      Desktop::dispatcher().define({"pin_image", commands::Runs::MainThread, [received](const Call& call, App&) {
                                      auto request = commands::raw_request(call);
                                      // The page's second call has no x-params header and ends
                                      // here, before anything is stored, so the 20 MiB body of the
                                      // first call is still there for the checks below.
                                      if (!request) return Answer::error(request.error());
                                      *received = std::move(*request);
                                      return Answer::null();
                                    }}));
  ASSERT_TRUE(Desktop::dispatcher().define({"shot_png", commands::Runs::MainThread, [](const Call&, App&) {
                                              Bytes bytes(kBigBody);
                                              for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern(i);
                                              return Answer::bytes(std::move(bytes));
                                            }}));
  // The page repeats the size by hand; it must change together with kBigBody. The parameters are
  // URI-encoded JSON because they travel in a header, while the body is sent as raw bytes. Filling
  // and comparing 20 MiB on both sides is why this script gets 60 seconds.
  Value out = run_js("editor", std::string(kPatternJs) + R"JS(
    const b = window[Symbol.for('dornak.bridge')];
    const size = 20 * 1024 * 1024;
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i++) body[i] = pattern(i);
    const params = encodeURIComponent(JSON.stringify({ scale: 2 }));
    const sent = await b.invoke('pin_image', body.buffer, { headers: { 'x-params': params } });
    const answer = new Uint8Array(await b.invoke('shot_png', { id: 1 }));
    let mismatches = 0;
    for (let i = 0; i < answer.length; i++) if (answer[i] !== pattern(i)) mismatches++;
    let noParams;
    try { await b.invoke('pin_image', new Uint8Array([1])); } catch (e) { noParams = e; }
    return { sent, length: answer.length, mismatches, noParams };
  )JS",
                     60000);
  EXPECT_EQ(out["sent"], nullptr);
  // The page compares only as many bytes as arrived, so an empty answer would have no mismatches
  // either; the length has to be checked as well.
  EXPECT_EQ(out["length"], kBigBody);
  EXPECT_EQ(out["mismatches"], 0);
  EXPECT_EQ(out["noParams"], "Parameter fehlen");
  ASSERT_TRUE(received->has_value());
  EXPECT_EQ((*received)->params.scale, 2.0);
  // Fatal on a mismatch, since the loop below indexes kBigBody bytes.
  ASSERT_EQ((*received)->body.size(), kBigBody);
  // Counted rather than expected byte by byte, so a broken body gives one failure instead of
  // millions.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kBigBody; ++i) wrong += (*received)->body[i] != pattern(i);
  EXPECT_EQ(wrong, 0u);
}

TEST(GtkShell, EventForOneWindowReachesTheOtherWindowsListener) {
  OPEN_WINDOW("editor");
  OPEN_WINDOW("settings", WindowOptions{.hidden = true, .query = "tab=hotkeys"});
  // listen is awaited before the event is sent, so the subscription is in place and the event
  // cannot be missed.
  Value subscribed = run_js("settings", R"JS(
    window.heard = [];
    await window[Symbol.for('dornak.bridge')].listen('shot-ready', (p) => window.heard.push(p));
    return location.search;
  )JS");
  EXPECT_EQ(subscribed, "?tab=hotkeys");
  // Text that would break out of a script if it were pasted into one.
  const Value payload = {{"id", 9}, {"title", "'); window.hacked = true; ('\u2028"}};
  // Addressed to "editor", yet expected by the listener in "settings": the label does not keep
  // other windows' listeners from hearing the event.
  ASSERT_TRUE(Desktop::shell().emit_to("editor", "shot-ready", payload));
  Value heard;
  Desktop::shell().spin_until(
      [&] {
        // Delivery is not immediate, so the page is asked until something has arrived. The last
        // answer stays in heard, which lets the checks below show it even after a timeout.
        heard = run_js("settings", "return { heard: window.heard, hacked: window.hacked === true };");
        return !heard["heard"].empty();
      },
      5000);
  // Comparing the whole array also shows that the event came once and unaltered.
  EXPECT_EQ(heard["heard"], Value::array({payload}));
  EXPECT_EQ(heard["hacked"], false);
}

TEST(GtkShell, NavigationNewWindowsAndForeignCallersAreRefused) {
  OPEN_WINDOW("editor");
  GtkShell& shell = Desktop::shell();
  // Taken before the attempts; the same list afterwards shows that neither window.open nor the
  // download link left a new window behind.
  const auto labels = shell.labels();
  // The navigation is put off with setTimeout so that the script can return its answer before the
  // page tries to leave.
  run_js("editor", R"JS(
    window.open('https://example.com/', '_blank');
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([new Uint8Array([1, 2, 3])]));
    a.download = 'x.bin';
    document.body.appendChild(a);
    a.click();
    setTimeout(() => { location.href = 'https://example.com/'; }, 0);
    return null;
  )JS");
  // The condition never holds, so this runs the main loop for the full 500 ms and gives the
  // attempts time to take effect if they were let through.
  shell.spin_until([] { return false; }, 500);
  // Asked of the web view here and of the page itself below: the address is unchanged and the
  // bridge still installed.
  EXPECT_STREQ(webkit_web_view_get_uri(shell.web_view("editor")), "dornak://localhost/index.html");
  EXPECT_EQ(run_js("editor", "return location.origin + '|' + !!window[Symbol.for('dornak.bridge')];"),
            "dornak://localhost|true");
  EXPECT_EQ(shell.labels(), labels);

  // A web view that is not one of the shell's windows gets no answer from the bridge.
  WebKitWebView* foreign = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(shell.web_context()));
  // A new widget has a floating reference. No container takes this one, so the test takes the
  // reference itself and gives it back at the end.
  g_object_ref_sink(foreign);
  webkit_web_view_load_uri(foreign, "dornak://localhost/index.html");
  shell.spin_until([&] { return !webkit_web_view_is_loading(foreign); }, 10000);
  auto status = shell.evaluate_and_wait(foreign, R"JS(
    const r = await fetch('ipc://localhost/shot_info', {
      method: 'POST', body: '{"id":1}', headers: { 'Content-Type': 'application/json' } });
    return r.status + ' ' + (await r.text());
  )JS");
  ASSERT_TRUE(status) << status.error();
  // Quoted twice: the body is itself a JSON string, and evaluate_and_wait encodes the script's
  // result as JSON again.
  EXPECT_EQ(*status, "\"403 \\\"Aufruf von einer fremden Seite abgelehnt\\\"\"");
  g_object_unref(foreign);
}

TEST(GtkShell, WindowsByLabel) {
  GtkShell& shell = Desktop::shell();
  WindowOptions options{
      .title = "Pin", .size = {200, 100}, .decorations = false, .always_on_top = true, .hidden = true};
  ASSERT_TRUE(shell.create_window("pin-1", options));
  EXPECT_EQ(shell.create_window("pin-1", options).error(), "Ein Fenster mit der Bezeichnung `pin-1` gibt es bereits");
  EXPECT_EQ(shell.window_options("pin-1"), options);
  EXPECT_EQ(*shell.is_visible("pin-1"), false);
  ASSERT_TRUE(shell.show("pin-1"));
  EXPECT_EQ(*shell.is_visible("pin-1"), true);
  std::vector<WindowEventKind> seen;
  bool veto = true;
  // The handler captures seen and veto by reference, so it must be removed before the test
  // returns. It passes over other labels because windows of earlier tests may still be open.
  shell.on_window_event([&](WindowEvent& event) {
    if (event.label != "pin-1") return;
    seen.push_back(event.kind);
    // With veto set, the first close leaves the window standing; once it is cleared, the second
    // one destroys it.
    if (event.kind == WindowEventKind::CloseRequested) event.prevent_close = veto;
  });
  ASSERT_TRUE(shell.close("pin-1"));
  EXPECT_TRUE(shell.has_window("pin-1"));
  veto = false;
  ASSERT_TRUE(shell.close("pin-1"));
  EXPECT_FALSE(shell.has_window("pin-1"));
  EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEventKind::Destroyed), seen.end());
  EXPECT_EQ(shell.hide("pin-1").error(), "Kein Fenster mit der Bezeichnung `pin-1`");
  shell.on_window_event(nullptr);
}

TEST(GtkShell, RestartReplacesTheProcessInPlace) {
  std::FILE* child = popen(DORNAK_RESTART_PROBE " 2>/dev/null", "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
  // pclose waits for the child to end, and only then is its exit status known.
  const int status = pclose(child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // Two starts, one process id: the same process ran the program again.
  const auto first = output.find("start 0 pid ");
  const auto second = output.find("start 1 pid ");
  // Both must be found before the substr calls below, which calculate with these positions.
  ASSERT_NE(first, std::string::npos) << output;
  ASSERT_NE(second, std::string::npos) << output;
  // The marker is 12 characters long, and the id runs up to the line's end. For "start 0 pid 4711"
  // at position 0 the newline is at 16, so 16 - 0 - 12 = 4 characters are taken: "4711".
  const std::string pid0 = output.substr(first + 12, output.find('\n', first) - first - 12);
  const std::string pid1 = output.substr(second + 12, output.find('\n', second) - second - 12);
  EXPECT_EQ(pid0, pid1) << output;
}

// The log file is opened close-on-exec: the restarted process finds no descriptor of the one
// before, and once its own logging has started it holds the file exactly once.
TEST(GtkShell, TheRestartedProcessHoldsTheLogFileOnce) {
  dornak::testing::ScratchDir logs;
  // The directory is put in single quotes because popen hands the command to a shell, which would
  // split a path at its spaces.
  const std::string command = std::string(DORNAK_RESTART_PROBE) + " 0 '" + logs.path().string() + "' 2>/dev/null";
  std::FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
  const int status = pclose(child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  const auto second = output.find("start 1 pid ");
  ASSERT_NE(second, std::string::npos) << output;
  EXPECT_NE(output.find("log 0 then 1\n", output.find("start 0 pid ")), std::string::npos) << output;
  // Searched from the second start onwards, so the first start's line cannot stand in for the
  // restarted process's own.
  EXPECT_NE(output.find("log 0 then 1\n", second), std::string::npos) << output;
}

// GTK starts once for the whole program, and with it one shell for all tests.
[[maybe_unused]] ::testing::Environment* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

}  // namespace
}  // namespace dornak::shell
