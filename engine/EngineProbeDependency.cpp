// Companion library of the test engine (see EngineProbe.cpp).
extern "C" __declspec(dllexport) int ProbeDependency(void) { return 7; }
