#ifndef TESTS_SAPHANA_SQLITEHANA_HPP_
#define TESTS_SAPHANA_SQLITEHANA_HPP_

/// The password that the test build of the SAP HANA functions accepts.
inline constexpr const char* kHanaTestPassword = "hana pass 'x' host=y";

/// The number of load calls the test build has answered.
inline int hana_test_load_calls = 0;

#endif  // TESTS_SAPHANA_SQLITEHANA_HPP_
