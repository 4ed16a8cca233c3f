// Five fixed synthetic samples of five made-up processes, shown in place of live data;
// the same result on every machine, also without /proc.
#pragma once

namespace taskheat {

// The "Show example data" button: replaces the model with the example samples,
// prints their reports and a confirmation, and updates the views.
void show_example_data();

}  // namespace taskheat
