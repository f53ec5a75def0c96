/*
 * Tests the login dialog alone, with the recording sink catching the messages its check shows.
 * They cover the order of the check's rules, that closing without OK skips the check, how Windows
 * authentication greys the login and password but keeps their text, and that the address and port
 * boxes stay hidden and empty.
 */
#include <gtest/gtest.h>

#include "tests/interface/interface_fixture.h"

namespace halvyn::testing {
namespace {

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override { setDialogSink(&sink); }
  void TearDown() override { setDialogSink(nullptr); }

  void type(const char* server, const char* database, const char* login, bool win_auth) {
    dialog.Edit1->setText(server);
    dialog.Edit2->setText(database);
    dialog.Edit3->setText(login);
    dialog.WinAuth->setChecked(win_auth);
    // setChecked emits no clicked signal, so the toggle handler is called directly to grey or
    // enable the login and password to match the box.
    dialog.WinAuthClick();
  }

  RecordingSink sink;
  TfmLogin dialog;
};

TEST_F(LoginTest, ValidationStopsAtTheFirstFailingRule) {
  struct Case {
    const char* server;
    const char* database;
    const char* login;
    bool win_auth;
    const char* message;  // nullptr: the dialog closes confirmed
  } cases[] = {
      {"", "", "", false, "need server name"},
      {"", "Crib", "sa", false, "need server name"},
      {"srv", "", "", false, "need database name"},
      {"srv", "Crib", "", false, "need login info"},
      {"srv", "Crib", "", true, nullptr},
      {"srv", "Crib", "sa", false, nullptr},  // no password needed
      {" ", " ", " ", false, nullptr},        // blanks count as filled
  };
  for (const Case& c : cases) {
    // Each case is labelled by its three typed texts, so a failure names the case.
    SCOPED_TRACE(std::string(c.server) + "|" + c.database + "|" + c.login);
    sink.messages.clear();
    // The result is reset first, so an Accepted left by an earlier case cannot make a failing case
    // look rejected or a passing one look accepted.
    dialog.setResult(QDialog::Rejected);
    type(c.server, c.database, c.login, c.win_auth);
    dialog.BitBtn1->click();
    if (c.message) {
      EXPECT_EQ(sink.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    } else {
      EXPECT_TRUE(sink.messages.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
  }
}

// The check guards what OK confirms; the system close (Esc) always lets the user out.
TEST_F(LoginTest, TheSystemCloseEndsUnconfirmedWithoutTheCheck) {
  dialog.open();
  dialog.reject();
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(LoginTest, WindowsAuthenticationGreysLoginAndPasswordButKeepsThem) {
  type("srv", "Crib", "sa", false);
  dialog.Edit4->setText("secret");
  dialog.WinAuth->click();
  EXPECT_FALSE(dialog.Edit3->isEnabled());
  EXPECT_FALSE(dialog.Edit4->isEnabled());
  EXPECT_EQ(dialog.login(), "sa");
  EXPECT_EQ(dialog.password(), "secret");
  EXPECT_EQ(dialog.winAuth(), "1");

  // The login is emptied while greyed, so once Windows authentication is off the check must stop
  // at the missing login.
  dialog.Edit3->clear();
  dialog.WinAuth->click();
  EXPECT_TRUE(dialog.Edit3->isEnabled());
  EXPECT_TRUE(dialog.Edit4->isEnabled());
  EXPECT_EQ(dialog.winAuth(), "0");
  dialog.BitBtn1->click();
  EXPECT_EQ(sink.messages, std::vector<std::string>{"need login info"});
}

TEST_F(LoginTest, AddressAndPortBoxesStayHiddenAndEmpty) {
  dialog.show();
  EXPECT_FALSE(dialog.Edit5->isVisible());
  EXPECT_FALSE(dialog.edPortNo->isVisible());
  EXPECT_EQ(dialog.ipAddress(), "");
  EXPECT_EQ(dialog.portNo(), "");
  EXPECT_EQ(dialog.windowTitle(), "Login");
}

}  // namespace
}  // namespace halvyn::testing
