// A switch or a recovery ended at any step, and a journal torn or unreadable: the next start leaves one whole version.
#include "updater/ApplyTestInstall.h"

#include <string>

namespace {

using namespace apply_test;

// The switching process is ended at every halt point in turn; the recovery at the next start
// leaves exactly one version, and a second recovery changes nothing.
TEST(ApplyTest, SwitchEndedAtAnyStepIsCompletedOrRolledBackByRecovery) {
  Install install("killed");
  std::set<Recovery> outcomes;
  int mixed = 0;
  int halt = 1;
  for (; halt < 200; ++halt) {
    SCOPED_TRACE("switch " + std::to_string(halt));
    install.Reset();
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    const int code = RunChild(install.SwitchArguments(), "switch " + std::to_string(halt));
    if (code == 0) break;  // past the last halt point
    ASSERT_EQ(code, 3);
    const Tree halted = Snapshot(install.dir);
    if (halted != install.oldTree && halted != install.newTree) ++mixed;

    std::vector<std::string> reported;
    ApplyOptions options;
    options.switched = [&](const std::string& hash, const std::vector<std::string>&) { reported.push_back(hash); };
    const updater::RecoveryResult recovered = updater::RecoverInterruptedSwitch(install.dir, options);
    outcomes.insert(recovered.outcome);
    ASSERT_NE(recovered.outcome, Recovery::kFailed) << recovered.error.message;
    const Tree after = Snapshot(install.dir);
    if (recovered.outcome == Recovery::kRolledBack) {
      EXPECT_EQ(after, install.oldTree);
      EXPECT_TRUE(reported.empty());
      EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
    } else {
      EXPECT_EQ(after, install.newTree);
      EXPECT_TRUE(install.EngineFolderClean());
      if (recovered.outcome == Recovery::kCompleted) {
        EXPECT_EQ(reported, std::vector<std::string>{kHash});
      }
    }
    EXPECT_FALSE(Exists(install.Journal()));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kNothing);
    EXPECT_EQ(Snapshot(install.dir), after);
    if (recovered.outcome == Recovery::kRolledBack) {
      EXPECT_TRUE(updater::SwitchVersion(install.dir, kHash).ok());
      EXPECT_EQ(Snapshot(install.dir), install.newTree);
    }
  }
  EXPECT_LT(halt, 200);
  EXPECT_GT(mixed, 5);  // the halts fell inside the switch, not only around it
  EXPECT_EQ(outcomes.count(Recovery::kRolledBack), 1u);
  EXPECT_EQ(outcomes.count(Recovery::kCompleted), 1u);
}

// The recovery is ended at each of its own steps too; the next one still ends in one version,
// the same one an uninterrupted recovery reaches.
TEST(ApplyTest, RecoveryEndedAtAnyStepIsFinishedByTheNextOne) {
  Install install("rekilled");
  int recoveryHalts = 0;
  for (int halt = 1; halt < 200; ++halt) {
    install.Reset();
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    const int code = RunChild(install.SwitchArguments(), "switch " + std::to_string(halt));
    if (code == 0) break;
    ASSERT_EQ(code, 3);
    const std::string saved = install.base + "\\saved";
    CopyDir(install.dir, saved);
    const Tree expected =
        updater::RecoverInterruptedSwitch(install.dir).outcome == Recovery::kRolledBack ? install.oldTree : install.newTree;
    for (int inner = 1; inner < 100; ++inner) {
      SCOPED_TRACE("switch " + std::to_string(halt) + ", recover " + std::to_string(inner));
      launcher::RemoveTree(install.dir + "\\");
      CopyDir(saved, install.dir);
      const int recoverCode = RunChild("recover \"" + install.dir + "\"", "recover " + std::to_string(inner));
      if (recoverCode == 0) break;
      ASSERT_EQ(recoverCode, 3);
      ++recoveryHalts;
      EXPECT_NE(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kFailed);
      EXPECT_EQ(Snapshot(install.dir), expected);
      EXPECT_FALSE(Exists(install.Journal()));
    }
    launcher::RemoveTree(saved + "\\");
  }
  EXPECT_GT(recoveryHalts, 10);
}

// Halts the switch at the first point where the game folder is a mix of both versions and some
// files were already moved; the installation is then copied to saved.
int HaltInsideSwitch(Install& install, const std::string& saved) {
  for (int halt = 1; halt < 200; ++halt) {
    install.Reset();
    if (!updater::StageVersion(install.dir, install.plan).ok()) return 0;
    if (RunChild(install.SwitchArguments(), "switch " + std::to_string(halt)) != 3) return 0;
    const Tree tree = Snapshot(install.dir);
    if (tree.count("Game.exe") && tree.at("Game.exe") == install.newTree.at("Game.exe") &&
        !tree.count("Data\\Sub\\level.dat")) {
      launcher::RemoveTree(saved + "\\");
      CopyDir(install.dir, saved);
      return halt;
    }
  }
  return 0;
}

// A journal cut at any byte, or overwritten, is handled: the plan comes from what can be read
// (or from the stage's ready mark) and the outcome is still exactly one version.
TEST(ApplyTest, TruncatedOrGarbledJournalStillLeavesOneVersion) {
  Install install("journal");
  const std::string saved = install.base + "\\saved";
  ASSERT_GT(HaltInsideSwitch(install, saved), 0);
  std::string journal;
  ASSERT_TRUE(ReadAll(install.Journal(), journal));
  ASSERT_NE(journal.find("\nplace "), std::string::npos) << journal;
  auto restore = [&] {
    launcher::RemoveTree(install.dir + "\\");
    CopyDir(saved, install.dir);
  };

  for (std::size_t cut = 0; cut < journal.size(); ++cut) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut));
    restore();
    WriteText(install.Journal(), journal.substr(0, cut));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kRolledBack);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
  }

  const std::string header = journal.substr(0, journal.find("begin "));
  const std::pair<const char*, std::string> garbled[] = {
      {"noise", std::string("\x01\xff garbage\n\n\xfe", 14)},
      {"hash not hex", "switch 1 " + std::string(64, 'z') + journal.substr(journal.find('\n'))},
      {"path leaving the installation", header + "file ..\\..\\boot.ini\nbegin 9\n"},
      {"count that does not match", header + "begin 99\n"},
      {"a step line of noise, then a false end", journal + "place \x01\nswitched\n"},
      {"a false end while files are still staged", journal + "switched\n"},
  };
  for (const auto& [name, text] : garbled) {
    SCOPED_TRACE(name);
    restore();
    WriteText(install.Journal(), text);
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kRolledBack);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
  }
}

TEST(ApplyTest, JournalCutAfterTheLastStepCompletesTheSwitch) {
  Install install("lastcut");
  // The last halt point before the journal records the end: every file is in place.
  int last = 0;
  for (int halt = 1; halt < 200 && last == 0; ++halt) {
    install.Reset();
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    ASSERT_EQ(RunChild(install.SwitchArguments(), "switch " + std::to_string(halt)), 3);
    std::string journal;
    ASSERT_TRUE(ReadAll(install.Journal(), journal));
    if (journal.find("switched") != std::string::npos) last = halt;
  }
  ASSERT_GT(last, 0);
  const std::string saved = install.base + "\\saved";
  install.Reset();
  ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
  ASSERT_EQ(RunChild(install.SwitchArguments(), "switch " + std::to_string(last - 1)), 3);
  CopyDir(install.dir, saved);
  std::string journal;
  ASSERT_TRUE(ReadAll(install.Journal(), journal));
  for (std::size_t cut = 0; cut < journal.size(); ++cut) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut));
    launcher::RemoveTree(install.dir + "\\");
    CopyDir(saved, install.dir);
    WriteText(install.Journal(), journal.substr(0, cut));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kCompleted);
    EXPECT_EQ(Snapshot(install.dir), install.newTree);
    EXPECT_TRUE(install.EngineFolderClean());
  }
}

// With neither the journal nor the ready mark readable nothing is known about the plan: no
// game file is touched, the journal and the backups are set aside and the engine is told.
TEST(ApplyTest, UnreadableJournalAndReadyMarkTouchNoGameFile) {
  Install install("unreadable");
  const std::string saved = install.base + "\\saved";
  ASSERT_GT(HaltInsideSwitch(install, saved), 0);
  WriteText(install.Journal(), "not a journal\n");
  WriteText(install.dir + "\\updater\\stage\\ready.txt", "ready 1 short\n");
  const Tree before = Snapshot(install.dir);
  const std::set<std::string> backups = FileNamesBelow(install.dir + "\\updater\\backup");
  ASSERT_FALSE(backups.empty());

  const updater::RecoveryResult result = updater::RecoverInterruptedSwitch(install.dir);
  EXPECT_EQ(result.outcome, Recovery::kFailed);
  EXPECT_EQ(result.error.code, ApplyCode::kJournalDamaged);
  EXPECT_FALSE(result.error.message.empty());
  EXPECT_EQ(Snapshot(install.dir), before);
  EXPECT_FALSE(Exists(install.Journal()));
  EXPECT_TRUE(Exists(install.Journal() + ".bad"));
  EXPECT_EQ(FileNamesBelow(install.dir + "\\updater\\backup.bad"), backups);
}

}  // namespace
