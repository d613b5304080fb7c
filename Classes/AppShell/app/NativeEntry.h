// Native entry points the platform host calls: renderer init whenever a GL
// surface is created, and the background/foreground events. Main (GL) thread.
#pragma once

// First call (no GL view yet): creates the shared view of width x height
// pixels, creates the application object once and runs it (launch handler,
// entry script). Later calls (GL context lost and re-created): rebuilds the
// GL resources and posts "event_come_to_foreground"; the entry script is not
// run again.
void rendererInit(int width, int height);

// Forward the app leaving / returning to the screen to the application
// object. False when there is no application object yet.
bool appEnterBackground();
bool appEnterForeground();
