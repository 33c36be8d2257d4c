// The unit that carries a precompiled header of the test targets (tests/CMakeLists.txt).
