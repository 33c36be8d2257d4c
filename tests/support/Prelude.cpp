// The unit that carries the test targets' precompiled header (tests/CMakeLists.txt).
