// The source that builds the test programs' precompiled GoogleTest header
// (ps_test_precompiled_header in Helpers.cmake); it has no test of its own.
