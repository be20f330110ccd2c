// Controller mapping script files: the input is the file, loaded with its metadata, then
// reloaded and asked to match ids, identity replies and port names.
#include "FuzzSupport.h"
#include "program/controllers/ZUControllerScript.h"
#include "program/controllers/ZUHidReportPages.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    ZUJavaScript::setTimeLimitSeconds(0.2);
    const std::string path = dravik::fuzz::writeInput(data, size, "mapping.js");
    ZUControllerScript script(path.c_str(), defineHidPageCallback);
    script.unload();
    script.getScript();
    const ZUControllerScript::Metadata m = script.metadata();
    script.matchesMIDI_USB(m.midiVid, m.midiPid);
    script.matchesHID_USB(m.hidVid2, m.hidPid2);
    script.matchesMIDI_sysexid("00201F0100000000F7");
    script.matchesMIDI_nameInput(m.outputName);
    script.matchesMIDI_nameOutput(m.inputName2);
    return 0;
}
