// The resource check as the main window runs it: which skin files end up in place, what the
// engine was asked, and what the player sees when the skin cannot be fetched.
#include <gtest/gtest.h>

#include "tests/dialogs_it/DialogsFixture.h"

namespace dialogs_it {
namespace {

using harness::Widen;

// Runs the launcher's skin check in a separate process over a prepared folder and compares what it
// leaves behind with expected values. A test fills an Install with engine data, local skin files
// and a mirror folder, calls Start, and after Finish reads the result, the recorded engine calls
// and the files. The order matters: the inputs must exist before Start, and the outputs are
// complete only after Finish. The message box test also works on the live windows between those
// two calls.
enum Installed { kNone, kValid, kGarbage };

struct SkinCase {
  const char* label;
  int installedIni;           // 0: no Skin.ini, else its IniVersion
  Installed installedDat;     // Skin.dat
  int mirrorIni;              // 0: the server has no Skin.ini
  bool mirrorDat;             // the server has Skin.dat
  const char* args;
  // expectations
  int code;                   // PrepareSkin's result, -1: no dialog
  bool serverSet;             // SetPatchParameter called
  // Requests are listed, not successes: the row with no Skin.ini on either side still expects
  // {"Skin.ini"}.
  std::vector<std::string> fetched;  // remote names asked for, in order
  int finalIni;               // IniVersion of Skin.ini afterwards, 0: none
  const char* resOrigin;      // Res\origin.txt afterwards, "" : no Res\ files
};

TEST(SkinCheck, FilesInPlaceAndResultCodes) {
  // With "appear", a local Skin.ini of version 1 turns up during the fetch. Against a fetched
  // version 1 the expected code is 0 and Skin.dat is not requested; against version 5 it is 3,
  // Skin.dat follows and both files come from the mirror. If only the archive fetch fails,
  // Skin.ini still moves to version 2 while Res is filled from the installed archive.
  const std::vector<SkinCase> cases = {
      {"both present", 1, kValid, 2, true, "skin", -1, false, {}, 1, "installed"},
      {"archive unreadable", 1, kGarbage, 2, true, "skin", 0, true, {}, 1, ""},
      {"update command with a missing skin", 0, kNone, 2, true, "skin update", -1, false, {}, 0, ""},
      {"Skin.dat missing", 1, kNone, 2, true, "skin", 2, true, {"Skin.ini", "Skin.dat"}, 2, "mirror"},
      {"Skin.ini missing, its fetch fails", 0, kValid, 0, true, "skin", 2, true, {"Skin.ini"}, 0, "installed"},
      {"Skin.ini missing, fetched", 0, kValid, 2, true, "skin", 2, true, {"Skin.ini", "Skin.dat"}, 2, "mirror"},
      {"Skin.ini missing, archive fetch fails", 0, kValid, 2, false, "skin", 2, true, {"Skin.ini", "Skin.dat"}, 2,
       "installed"},
      {"Skin.ini appears, same version", 0, kValid, 1, true, "skin appear", 0, true, {"Skin.ini"}, 1, "installed"},
      {"Skin.ini appears, other version", 0, kValid, 5, true, "skin appear", 3, true, {"Skin.ini", "Skin.dat"}, 5,
       "mirror"},
      {"Skin.ini appears, its fetch fails", 0, kValid, 0, true, "skin appear", 2, true, {"Skin.ini"}, 1, "installed"},
  };
  for (const SkinCase& c : cases) {
    SCOPED_TRACE(c.label);
    Install install;
    install.WriteEngine({{"Main", "srv.example", "21", "", "", "ftp"}});
    if (c.installedIni) install.Dir().Write("Skin.ini", FixtureSkinIni(c.installedIni));
    if (c.installedDat == kValid) install.Dir().Write("Skin.dat", FixtureSkinArchive("installed"));
    if (c.installedDat == kGarbage) install.Dir().Write("Skin.dat", "this is no gzip stream");
    // Skin.ini.appear is what shows up as Skin.ini during the fetch ("appear").
    install.Dir().Write("Skin.ini.appear", FixtureSkinIni(1));
    // The folder name must equal the address given to WriteEngine. Leaving a file out of it is how
    // a row makes that fetch fail.
    if (c.mirrorIni) install.Dir().Write("mirror\\srv.example\\Skin.ini", FixtureSkinIni(c.mirrorIni));
    if (c.mirrorDat) install.Dir().Write("mirror\\srv.example\\Skin.dat", FixtureSkinArchive("mirror"));

    ASSERT_TRUE(install.Start(c.args));
    // 99 stands for a process that gave no exit code, so that case cannot pass as 0.
    ASSERT_EQ(0u, install.Finish().value_or(99));
    EXPECT_EQ(std::to_string(c.code), install.Result()["code"]);
    EXPECT_EQ(c.serverSet, !install.Calls("SetPatchParameter").empty());
    std::vector<std::string> fetched;
    for (const std::string& call : install.Calls("DownFileFromVersion")) {
      // Cuts out the first quoted argument. With quotes at positions 20 and 29 it takes 29 - 20 -
      // 1 = 8 characters from position 21, the length of Skin.ini.
      fetched.push_back(call.substr(call.find('"') + 1, call.find('"', call.find('"') + 1) - call.find('"') - 1));
    }
    EXPECT_EQ(c.fetched, fetched);
    if (c.finalIni) {
      EXPECT_EQ(FixtureSkinIni(c.finalIni), install.Dir().Read("Skin.ini").value_or(""));
    } else {
      EXPECT_FALSE(install.Dir().Exists("Skin.ini"));
    }
    // Checked only where the server has a Skin.ini; after a failed fetch a leftover _Skin.ini is
    // accepted.
    EXPECT_FALSE(install.Dir().Exists("_Skin.ini") && c.mirrorIni) << "the fetched description took its place";
    EXPECT_EQ(std::string(c.resOrigin), install.Dir().Read("Res\\origin.txt").value_or(""));
    if (*c.resOrigin) {
      EXPECT_TRUE(install.Dir().Exists("Res\\bg2.bmp"));
    }
  }
}

// Skin.dat is absent locally, so both files are fetched and the archive is then unpacked, which
// takes the status through all its texts. A line holds the server's display name, a bar and the
// status, which is still empty in the first line.
TEST(SkinCheck, StatusLinesWhileFetchingAndUnpacking) {
  Install install;
  install.WriteEngine({{"Second mirror", "srv.example", "21", "", "", "ftp"}});
  install.Dir().Write("Skin.ini", FixtureSkinIni(1));
  install.Dir().Write("mirror\\srv.example\\Skin.ini", FixtureSkinIni(2));
  install.Dir().Write("mirror\\srv.example\\Skin.dat", FixtureSkinArchive("mirror"));
  ASSERT_TRUE(install.Start("skin"));
  ASSERT_EQ(0u, install.Finish().value_or(99));
  EXPECT_EQ("2", install.Result()["code"]);
  // The default texts: "downloading" directly followed by the name, "unpacking" ends in a blank.
  EXPECT_EQ(
      "Second mirror|\n"
      "Second mirror|正在下载..Skin.ini\n"
      "Second mirror|正在下载..Skin.dat\n"
      "Second mirror|正在释放.. Skin.dat\n",
      install.Dir().Read("host_status.txt").value_or(""));
}

TEST(SkinCheck, UnfetchableSkinShowsMessageAndEndsLauncher) {
  // The player ends it with the message box's OK or with the dialog's "关闭" button.
  for (const bool closeButton : {false, true}) {
    SCOPED_TRACE(closeButton ? "close button" : "message box");
    Install install;
    install.WriteEngine({{"First server", "srv.example", "21", "", "", "ftp"}});
    ASSERT_TRUE(install.Start("skin"));
    const auto box = harness::WaitMessageBox(install.Host().Id(), harness::kWaitMs, Widen("Tolvane更新"));
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(Widen("无法获取更新程序皮肤数据, 请重新启动本程序."), box->text);
    EXPECT_EQ(std::vector<int>{IDOK}, box->buttons);
    // Behind the box the dialog shows the server and the file it could not fetch.
    HWND dialog = install.WaitDialogWith(1008);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(Widen("First server"), harness::Text(harness::Control(dialog, 1007)));
    EXPECT_EQ(Widen("正在下载..Skin.ini"), harness::Text(harness::Control(dialog, 1008)));
    if (!closeButton) harness::Screenshot(dialog, "skin_check_failed");
    // Esc while the worker still waits on its result leaves the dialog open.
    ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
    ASSERT_TRUE(harness::Sync(dialog));
    EXPECT_TRUE(IsWindow(dialog) && harness::Visible(dialog));
    if (closeButton) {
      ASSERT_TRUE(harness::Click(harness::Control(dialog, IDOK)));
    } else {
      ASSERT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
    }
    EXPECT_EQ(0u, install.Finish().value_or(99));
    EXPECT_FALSE(install.Dir().Exists("host_result.txt")) << "the launcher ended inside the check";
  }
}

TEST(SkinCheck, ConfiguredVersionAddressChoosesItsServer) {
  // The fields are name, address, port, version address, version port and protocol. Empty ones get
  // defaults: entry 0 is expected with port 21 twice and "ftp", and an empty version address
  // becomes the entry's own address.
  const std::vector<Server> three = {{"zero", "s0.example", "", "ver0.example", "", ""},
                                     {"one", "s1.example", "1100", "ver1.example", "1101", "ftp"},
                                     {"two", "s2.example", "2100", "ver2.example", "2101", "http"}};
  const std::vector<Server> secondWithoutVersionServer = {{"zero", "s0.example", "1000", "ver0.example", "", ""},
                                                          {"one", "s1.example", "1100", "", "1101", "ftp"}};
  struct Case {
    const char* label;
    const char* configure;  // nullptr: no configure.ini
    std::vector<Server> servers;
    // The first argument follows NeedConfirm: 0 where the ini sets 0, 1 where the key or the whole
    // configure.ini is missing.
    std::string expectedStart;  // the SetPatchParameter arguments
  };
  const std::vector<Case> cases = {
      {"address of entry 2 in other case", "[UpdateServer]\r\nNeedConfirm=0\r\nVersionAddress=VER2.Example\r\n",
       three, "SetPatchParameter(0, \"s2.example\", 2100, \"ver2.example\", 2101, \"http\")"},
      {"address of entry 0, defaults", "[UpdateServer]\r\nVersionAddress=ver0.example\r\n", three,
       "SetPatchParameter(1, \"s0.example\", 21, \"ver0.example\", 21, \"ftp\")"},
      {"no address: the entry without a version server", "[UpdateServer]\r\nNeedConfirm=0\r\n",
       secondWithoutVersionServer, "SetPatchParameter(0, \"s1.example\", 1100, \"s1.example\", 1101, \"ftp\")"},
      {"no configure.ini, one entry", nullptr, {three[0]},
       "SetPatchParameter(1, \"s0.example\", 21, \"ver0.example\", 21, \"ftp\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Install install;
    install.WriteEngine(c.servers);
    if (c.configure) install.Dir().Write("configure.ini", c.configure);
    install.Dir().Write("Skin.ini", FixtureSkinIni(1));
    // An unreadable archive beside a present Skin.ini makes the check set the server without
    // fetching, so no mirror is needed.
    install.Dir().Write("Skin.dat", "unreadable");
    ASSERT_TRUE(install.Start("skin"));
    ASSERT_EQ(0u, install.Finish().value_or(99));
    const auto calls = install.Calls("SetPatchParameter");
    ASSERT_EQ(1u, calls.size());
    // Position 0 means the record begins with the expected text; anything after it is not
    // compared.
    EXPECT_EQ(0u, calls[0].find(c.expectedStart)) << calls[0];
  }
}

}  // namespace
}  // namespace dialogs_it
