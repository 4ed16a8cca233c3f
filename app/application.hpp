// The application's one record: the model, the cache its samples read through and the main window. main
// creates it and hands it to the event loop, the commands and each live sample; the buttons' commands hold
// it.
#pragma once

#include "app/main_window.hpp"
#include "app/monitor_model.hpp"
#include "app/sampler_cache.hpp"

namespace taskheat {

// Never copied or moved once built: the buttons' commands and the attached frame canvas
// point into it.
struct Application {
    MonitorState model;
    SamplerCache sampler;  // what the model's live samples read through
    MainWindow window;

    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
};

}  // namespace taskheat
