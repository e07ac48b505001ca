// Loading the update engine library and calling its operations.
// Every call looks its operation up by name first; when the library or the operation is
// missing the call does nothing, output buffers keep their contents and the result is a failure
// (0, null or false).
#pragma once

#include <windows.h>

#include <type_traits>

#include "engine/EngineApi.h"

// The loaded engine library; null when none is loaded.
extern HMODULE EngineModule;
// Caption of the engine's message boxes, filled by InitPatch; always NUL-terminated, and cut
// where a character ends when the engine filled the whole buffer.
extern char EngineCaption[kEngineCaptionSize];

// Takes the current directory out of the DLL search path and, where the system supports it,
// limits the default search to the system directory. Call once, before any library is loaded.
void RestrictDllSearchPath();

// Loads launcherDir\Updexis.dll by full path (one trailing '\' or '/' of launcherDir is dropped)
// and calls InitPatch. True when the engine reports ready; on any failure nothing stays loaded.
bool LoadEngine(const char* gameName, const char* launcherDir, const char* gameCoreExeName,
                int hasUpdateCommand);

// Calls ExitPatch when the library has it and unloads the library. Harmless when none is loaded.
void ReleaseEngine();

namespace engine {

// True when the loaded engine exports the operation.
bool Provides(const char* operation);

namespace detail {

// The named operation of the loaded engine; null when no engine is loaded or it lacks one.
void* Find(const char* operation);

// One operation, called with exactly its signature from EngineApi.h. Each call looks the
// operation up again; when it is missing nothing is called, so output buffers keep their
// contents, and the result is a failure: 0 or null, or for an operation without a result false
// (true when it was called).
template <typename Fn>
class Operation;

template <typename R, typename... Args>
class Operation<R(UPDEXIS_CALL*)(Args...)> {
 public:
  using Fn = R(UPDEXIS_CALL*)(Args...);
  using Result = std::conditional_t<std::is_void_v<R>, bool, R>;

  explicit constexpr Operation(const char* name) : m_name(name) {}

  Result operator()(Args... args) const {
    const Fn f = reinterpret_cast<Fn>(Find(m_name));
    if (f == nullptr) return Result();
    if constexpr (std::is_void_v<R>) {
      f(args...);
      return true;
    } else {
      return f(args...);
    }
  }

 private:
  const char* m_name;
};

}  // namespace detail

// engine::InitPatch, engine::GetMsgText and the others, one for each operation of the list.
#define ENGINE_OPERATION(op) inline constexpr detail::Operation<op##Fn> op{#op};
UPDEXIS_OPERATIONS(ENGINE_OPERATION)
#undef ENGINE_OPERATION

}  // namespace engine
