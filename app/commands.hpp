// Keeps the widgets in step with the model and carries out the watching commands:
// Refresh, Stop, and the completion of each live sample.
#pragma once

#include "app/monitor_model.hpp"

namespace taskheat {

// Rebuilds the chart series, the table rows and the summary line from the model.
void refresh_views(long row_count);
// The same with a ranking of the model made since its records last changed.
void refresh_views(long row_count, const RankedRecords& ranking);

// Refresh: start watching afresh; also run once at start-up.
void refresh_command();

// Stop: report and summarise once; nothing at all when not watching.
void stop_command();

// Console report, status text, views and repaint after take_live_sample.
void after_live_sample(const LiveSample& sample);

}  // namespace taskheat
