// Every command of the monitor: Refresh, Stop, Show example data and the completion
// of each live sample, and the view update they share. The buttons are bound here.
#pragma once

#include "app/application.hpp"
#include "app/monitor_model.hpp"

namespace taskheat {

// Rebuilds the chart series, the table rows and the summary line from the model.
void refresh_views(Application& app, long row_count);
// The same with a ranking of the model made since its records last changed.
void refresh_views(Application& app, long row_count, const RankedRecords& ranking);

// Refresh: start watching afresh; also run once at start-up.
void refresh_command(Application& app);

// Stop: report and summarise once; nothing at all when not watching.
void stop_command(Application& app);

// Show example data: replaces the model with the example samples, prints their
// reports and a confirmation, and updates the views.
void show_example_data(Application& app);

// Console report, status text and views after take_live_sample, then a frame request.
void after_live_sample(Application& app, const LiveSample& sample);

// Stores the three commands, each holding `app`, in the on_click of their buttons.
void bind_buttons(Application& app);

}  // namespace taskheat
