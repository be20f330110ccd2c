#pragma once
// A seam for driving the real program from a test: when DRAVIK_TEST_COMMANDS names a file,
// the main thread reads the lines appended to it every 50 ms and acts on each as a user
// would (a click on a control, a slider moved, a track loaded, the window closed), answers
// the program's questions as told, and saves pictures of the screen. Without the variable
// nothing here runs. With it, the tick logs every change of the remaining-tasks text
// ("test: background text '...'").
//
// Commands, one per line ("#" starts a comment):
//   click ACTION DECK         press and release the mouse over the control
//   rightclick ACTION DECK DY  right-click the control DY skin pixels below its top edge
//   hover ACTION DECK         move the mouse over the control (its hint shows after a while)
//   menuclick ACTION DECK     the same click, posted: the commands that follow run while the
//                             menu it opens shows (its loop would hold them up)
//   popup TEXT                choose the item with that text of the popup menu showing now (a
//                             check item changes its mark, as a click does)
//   drop ACTION PATH          drop a file or folder onto the control, as a file manager does
//   slider ACTION DECK VALUE  move a slider or knob to VALUE, as a drag does
//   cursor TABLE DELTA        move a track table's cursor as its arrow keys do
//   menu about|preferences    choose an item of the Help menu
//   browse TEXT               select the first browser line whose name begins with TEXT
//   tablemenu TABLE COMMAND   choose the track table's context-menu entry of that command
//   dragrow TABLE ROW ACTION DECK
//                             drag the table's row (as shown now) onto the control and drop it
//                             there: pressed in the row's lower part, first moved a row higher
//   browsermenu COMMAND       choose the browser's context-menu entry of that command for the
//                             line at its cursor (posted: the entry may open a modal window)
//   windows                   log the titles of the shown windows
//   listbox ID                log the lines of a shown window's list box
//   controller NAME ARGS...   run a script command in the tick, as a controller does
//   midilatency DECK COUNT [skinload | sound]
//                             time COUNT pitch-fader messages of a controller to the deck's pitch,
//                             or open its volume fader COUNT times (needs DRAVIK_TEST_MIDI; see
//                             ZUTestControllerLatency.h)
//   probe videofader | notification NAME DECK | browser | table TABLE | row TABLE N |
//         text ACTION DECK | edit ACTION | underruns | tempo DECK | beatdiff ACTION DECK |
//         passes | cover ACTION DECK | tablecover PATH
//                             log what the screen does not show (a table: its rows), a text
//                             field's caption, an edit box's text and whether it has the keys,
//                             the audio output's underruns since the start, a deck's track
//                             tempo, pitch and whether its beat grid is ready, the value a
//                             beat-difference bar shows, the render passes so far, whether a
//                             cover image or jog wheel holds a song's cover, or whether the
//                             track tables' covers hold a song's picture
//   load DECK PATH            load a file onto a deck
//   select ACTION DECK ITEM   choose an item of a drop-down list, as a click on it does
//   keycode CODE MASK         a key typed on the skin (the keyboard router's code and modifiers)
//   answer yes|no             the answer to the questions that follow (yes at first)
//   answer file [PATH]        the file the choosers that follow give (none, cancelled, at first)
//   shot PATH                 save the screen as a PNG
//   places                    log the shown top-level windows and where they are on the screen
//   pointer X Y               move the mouse pointer to that point of the screen
//   key NAME                  press and release a key by its X name (Escape, space, a), through
//                             the X server as a keyboard does, to the window that has the keyboard
//   button LABEL              click the first shown toolkit button with that label
//   xclick ACTION DECK        click the skin control through the X server, as a hand does (a
//                             modal window elsewhere keeps it from the skin)
//   press ID [FROM_RIGHT]     click the shown control with that id: in its middle, or that
//                             many pixels from its right edge (a drop-down's button)
//   choose ID TEXT            choose the entry of a shown combo box, as picking it in its list does
//   type ID TEXT              replace the text of a shown text field, as typing it does
//   windowat X Y              log the title of the top-level window seen at that point of the screen
//   later COMMAND...          run the command once the pending events are handled, so that a
//                             window it runs modally does not hold the commands after it
//   holdpasses MS             no render pass for MS milliseconds (nothing drawn or swapped), as a
//                             stalled render thread would do
//   close                     close the main window, as its close box does
//   early COMMAND...          run the command while start-up still reads the library (the
//                             others wait until the library is ready)
//
// With DRAVIK_TEST_LIBRARY_GATE naming a file, reading the library file at start-up pauses before
// each track for as long as that file exists (a library read slowly, for the "early" commands).
// With DRAVIK_TEST_ADD_GATE naming a file, adding many files at once pauses before storing each
// batch after the first for as long as that file exists (a progress that stands still to be seen).
// DRAVIK_TEST_RECONNECT_MS shortens the streaming client's reconnect interval, and
// DRAVIK_TEST_STALL_MS the time after which a download that makes no progress is stopped.
//
// Thread: main thread.

// Starts the reader when the variable is set. Called once the toolkit runs.
void startTestCommands();
