#include "sink_extensions.h"

namespace dq76180b::tool {

std::vector<std::unique_ptr<SinkExtension>> make_sink_extensions() {
    std::vector<std::unique_ptr<SinkExtension>> extensions;
    // Each further output of the streams adds itself here.
    return extensions;
}

}  // namespace dq76180b::tool
