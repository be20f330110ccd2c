// The scale-change watcher on a real toolkit window: the scale factor, and a change of it turned into
// one size event.

#include "GLTestContext.h"
#include "drawing/gl/ZUScaleChangeWatcher.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>

namespace {

// Checks on a real frame that the watcher reports a backing scale and that a change of scale
// reaches the frame as one wxEVT_SIZE. The change comes in by two ways: a direct call of
// backingChanged and a DPI event handled by the frame. A handler bound to the frame counts the
// size events and keeps the last size. Pending events are dispatched after each trigger, before
// the count is read.
class ZUScaleChangeWatcherTest : public dravik::test::GLTest {};

TEST_F(ZUScaleChangeWatcherTest, AChangedBackingScaleQueuesOneSizeEvent) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "retina", wxPoint(0, 0), wxSize(120, 80));
    frame->Show();
    wxTheApp->Yield(true);
    {
        ZUScaleChangeWatcher helper(frame);
        helper.setViewWantsBestResolutionOpenGLSurface(true);
        EXPECT_EQ(helper.getBackingScaleFactor(), 1.0f);

        int sizeEvents = 0;
        wxSize reported;
        frame->Bind(wxEVT_SIZE, [&](wxSizeEvent& event) {
            ++sizeEvents;
            reported = event.GetSize();
            event.Skip();
        });
        struct Case {
            float oldScale, newScale;
            int events;
        } cases[] = {{2, 2, 0}, {1, 1, 0}, {2, 1, 1}, {1, 2, 1}};
        for (const Case& c : cases) {
            sizeEvents = 0;
            helper.backingChanged(c.oldScale, c.newScale);
            // The size event is queued, so the handler runs during this call and not inside
            // backingChanged.
            wxTheApp->ProcessPendingEvents();
            EXPECT_EQ(sizeEvents, c.events) << c.oldScale << " to " << c.newScale;
        }
        EXPECT_EQ(reported, frame->GetClientSize());

        // The toolkit's DPI-change event takes the same road.
        sizeEvents = 0;
        // With a standard of 96, the event goes from 192 to 96, a scale of 2 to 1.
        const int standard = wxDisplay::GetStdPPIValue();
        wxDPIChangedEvent moved(wxSize(2 * standard, 2 * standard), wxSize(standard, standard));
        moved.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(moved);
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(sizeEvents, 1);
    }
    // The watcher's block has ended by now, so it goes before the frame it was given.
    frame->Destroy();
    wxTheApp->Yield(true);
}

}  // namespace
