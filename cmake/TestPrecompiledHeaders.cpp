// The one source of vexlo_test_pch, the target whose precompiled headers the test suites reuse
// (cmake/TestPrecompiledHeaders.cmake); it has nothing of its own.
