# check_child_fake: a stand-in for the check runner's child, driven by the
# lines of the file it is given (tests only).
add_executable(check_child_fake ${CMAKE_CURRENT_LIST_DIR}/check_child_fake.cpp)
