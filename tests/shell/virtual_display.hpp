#pragma once

namespace kivo::testkit {

// A display for the tests that open a web view: the one the run has, or an Xvfb of their own,
// stopped with the test program. False when neither is to be had.
bool have_display();

}  // namespace kivo::testkit
