// Routing of the page's calls: permission check, plug-ins, own commands, unknown names.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "context/permissions.hpp"
#include "shell/bridge.hpp"
#include "shell/builtin_plugins.hpp"

namespace quillbay::shell {
namespace {

// Holds what the responder was handed: whether the call succeeded, and the JSON text of its value
// or of its rejection.
struct Answer {
  bool ok = false;
  std::string json;
};

// Wires a CallRouter with the permission table, three built-in plug-ins and a command handler;
// opened_ and handled_ record what got through, so each refusal test can show that nothing did.
class Router : public testing::Test {
 protected:
  Router() {
    std::vector<PluginPtr> plugins;
    // The callback only records the URL and reports success, so opened_ holds exactly the URLs the
    // router let through, in order.
    plugins.push_back(std::make_unique<OpenerPlugin>(true, [this](const std::string& url) {
      opened_.push_back(url);
      return Result<void>();
    }));
    plugins.push_back(std::make_unique<ShellPlugin>());
    plugins.push_back(std::make_unique<AppPlugin>("Quillbay", "0.1.0", "com.quillbay.app"));
    router_ = std::make_unique<CallRouter>(
        context::build_permission_table(), std::move(plugins),
        [this](CommandRequest& request) {
          // The handler claims only "list_students" by returning true; for any other name it
          // returns false, and the refusals below show that such a name ends in a "not found"
          // rejection.
          if (request.name != "list_students") return false;
          handled_.push_back(request.name);
          last_origin_ = request.origin;
          // The answer is given at once, inside route(), which is what lets call() return it.
          request.responder.resolve("[]");
          return true;
        },
        AppHandle("com.quillbay.app", std::make_shared<ManagedState>()));
  }

  // Routes one message and returns its reply; answer stays empty if the responder was not called
  // before route() returned, which each test catches with ASSERT_TRUE. The default origin is
  // window "main" with its flag set.
  std::optional<Answer> call(const std::string& name, nlohmann::json payload,
                             CallOrigin origin = {"main", true}) {
    std::optional<Answer> answer;
    BridgeMessage message{name, std::move(payload), nullptr};
    // The lambda holds answer by reference, so it is only valid while call() runs.
    router_->route(std::move(message), origin, Responder([&](bool ok, std::string json) {
                     answer = Answer{ok, std::move(json)};
                   }));
    return answer;
  }

  std::unique_ptr<CallRouter> router_;
  std::vector<std::string> opened_;
  std::vector<std::string> handled_;
  CallOrigin last_origin_;
};

TEST_F(Router, OwnCommandGoesToTheHandlerWithItsOrigin) {
  auto answer = call("list_students", nlohmann::json::object());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "[]");
  EXPECT_EQ(handled_, std::vector<std::string>{"list_students"});
  EXPECT_EQ(last_origin_.window_label, "main");
}

// The origin's fields are the case's own (the origin is built in the test): an origin aggregate
// with its string, brace-initialised inside this one, makes GCC 12 at -O3 warn in the clean-up
// path that the string may be used uninitialised (a false positive).
struct RefusalCase {
  const char* name;
  std::string command;
  nlohmann::json payload;
  std::string window_label;
  bool own_origin;
  std::string error;  // the rejection's JSON text
};
// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RouterRefusals : public Router, public testing::WithParamInterface<RefusalCase> {};

// Each case must be rejected with exactly its JSON text and must reach neither the command handler
// nor the opener.
TEST_P(RouterRefusals, RejectWithTheExactText) {
  auto answer = call(GetParam().command, GetParam().payload,
                     CallOrigin{GetParam().window_label, GetParam().own_origin});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json, GetParam().error);
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(opened_.empty());
}

// Command names are matched exactly, with case and blanks; denied plug-in commands, another window
// and a flagless origin all get the ACL text, for own and built-in commands alike; URLs outside
// the opener's scope, a missing argument and allowed but unprovided commands each have their own
// text.
INSTANTIATE_TEST_SUITE_P(
    Calls, RouterRefusals,
    testing::Values(
        RefusalCase{"unknown_command", "nope", nlohmann::json::object(), "main", true,
                    R"("Command nope not found")"},
        RefusalCase{"wrong_case", "List_students", nlohmann::json::object(), "main", true,
                    R"("Command List_students not found")"},
        RefusalCase{"trailing_blank", "list_students ", nlohmann::json::object(), "main", true,
                    R"("Command list_students  not found")"},
        RefusalCase{"shell_execute", "plugin:shell|execute", nlohmann::json::object(), "main", true,
                    R"("Command plugin:shell|execute not allowed by ACL")"},
        RefusalCase{"shell_spawn", "plugin:shell|spawn", nlohmann::json::object(), "main", true,
                    R"("Command plugin:shell|spawn not allowed by ACL")"},
        RefusalCase{"open_path", "plugin:opener|open_path", nlohmann::json::object(), "main", true,
                    R"("Command plugin:opener|open_path not allowed by ACL")"},
        RefusalCase{"set_title", "plugin:window|set_title", nlohmann::json::object(), "main", true,
                    R"("Command plugin:window|set_title not allowed by ACL")"},
        RefusalCase{"other_window", "plugin:dialog|open", nlohmann::json::object(), "other", true,
                    R"("Command plugin:dialog|open not allowed by ACL")"},
        RefusalCase{"own_command_from_other_window", "list_students", nlohmann::json::object(), "other",
                    true, R"("Command list_students not allowed by ACL")"},
        RefusalCase{"own_command_from_other_origin", "list_students", nlohmann::json::object(), "main",
                    false, R"("Command list_students not allowed by ACL")"},
        RefusalCase{"builtin_from_other_origin", "plugin:app|name", nlohmann::json::object(), "main",
                    false, R"("Command plugin:app|name not allowed by ACL")"},
        RefusalCase{"file_url",
                    "plugin:opener|open_url",
                    {{"url", "file:///etc/passwd"}},
                    "main",
                    true,
                    R"("Not allowed to open url file:///etc/passwd")"},
        RefusalCase{"javascript_url",
                    "plugin:opener|open_url",
                    {{"url", "javascript:alert(1)"}},
                    "main",
                    true,
                    R"x("Not allowed to open url javascript:alert(1)")x"},
        RefusalCase{"url_missing", "plugin:opener|open_url", nlohmann::json::object(), "main", true,
                    R"("invalid args `url` for command `open_url`: expected a string")"},
        RefusalCase{"allowed_but_not_provided", "plugin:window|title", nlohmann::json::object(), "main",
                    true, R"("Command plugin:window|title is not available in this program")"},
        RefusalCase{"opener_reveal_not_provided", "plugin:opener|reveal_item_in_dir",
                    nlohmann::json::object(), "main", true,
                    R"("Command plugin:opener|reveal_item_in_dir is not available in this program")"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) {
      // Test names come from the case's name field, so each must be unique and usable as an
      // identifier.
      return std::string(param_info.param.name);
    });

// http, https, mailto and tel addresses pass; each reply is JSON null and each URL is opened once,
// in the order sent.
TEST_F(Router, OpenerOpensAddressesInItsScope) {
  for (const char* url :
       {"https://example.org/a", "http://example.org/", "mailto:a@b.c", "tel:+441234"}) {
    auto answer = call("plugin:opener|open_url", {{"url", url}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << url;
    EXPECT_EQ(answer->json, "null");
  }
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/a", "http://example.org/",
                                               "mailto:a@b.c", "tel:+441234"}));
}

TEST_F(Router, NewWindowLinksGoToTheOpenerWithinItsScope) {
  for (const char* url :
       {"https://example.org/link", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c"}) {
    // open_link has no responder, so the file and javascript addresses are dropped without any
    // reply; only the opener's scope decides.
    router_->open_link(url);
  }
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/link", "mailto:a@b.c"}));
}

// The identity strings given to AppPlugin come back as JSON strings, quotes included.
TEST_F(Router, AppCommandsReportTheIdentity) {
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:app|name", R"("Quillbay")"},
      {"plugin:app|version", R"("0.1.0")"},
      {"plugin:app|identifier", R"("com.quillbay.app")"}};
  for (const auto& [command, expected] : cases) {
    auto answer = call(command, nlohmann::json::object());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << command;
    EXPECT_EQ(answer->json, expected);
  }
}

}  // namespace
}  // namespace quillbay::shell
