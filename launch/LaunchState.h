// What this launch is about: the installation's names from Updexis.ini [info], the launch
// parameters and the launcher directory. Read once at startup by the application object and
// handed to the windows, which never reach for the application object themselves.
#pragma once

#include <string>

// Which window a start runs: the main window, or the compact update of "$5" or "$6".
enum class CompactKind : int {
  kMainWindow = 0,  // an ordinary start
  kUpdate = 1,      // "$5": update the game, then offer the start
  kTrial = 2,       // "$6": the same for the trial version of the game
};

struct LaunchState {
  std::string GameArgs;              // handed to the game
  char UpdateCommandText[260] = {};  // the text after "$3"
  int HasUpdateCommand = 0;          // 1 when started with "$3"
  CompactKind CompactMode = CompactKind::kMainWindow;
  std::string GameName;         // [info] GameName: the game folder inside the launcher folder
  std::string GameCoreExeName;  // [info] GameCoreExeName: the game's executable in it
  std::string GameNewExeName;   // [info] GameNewExeName: a staged launcher's file name
  std::string GameExeName;      // [info] GameExeName: the launcher's file name
  std::string LauncherDirectory;  // without a trailing backslash

  std::string GetGameName() const { return GameName; }
  std::string GetGameCoreExeName() const { return GameCoreExeName; }
  std::string GetGameNewExeName() const { return GameNewExeName; }
  std::string GetGameExeName() const { return GameExeName; }

  std::string GameDir() const { return LauncherDirectory + "\\" + GameName; }
  std::string GameCoreExePath() const { return GameDir() + "\\" + GameCoreExeName; }
};
