#!/usr/bin/env python3
"""Writes the English language file resources/languages/language.xml and checks that
it is complete.

Usage:
  tools/gen_language.py           write the file
  tools/gen_language.py --check   exit 1 when the committed file differs from the wording
                                  below or misses a text, label or hint

The wording lives here; the ids come from src/base/actions_dj/vocabulary.txt. Texts the
program uses as printf formats are listed in FORMATS with the conversions their callers
pass; no other text may hold a "%".
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_actions  # noqa: E402  (the vocabulary's reader)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VOCABULARY = os.path.join(ROOT, "src", "base", "actions_dj", "vocabulary.txt")
OUTPUT = os.path.join(ROOT, "resources", "languages", "language.xml")

# Texts and labels used as printf formats, with the conversions their callers pass.
FORMATS = {
    "txt_deadfiles_removed": "%d",
    "txt_pl_locker_total": "%d",
    "txt_pl_locker_updating_progress": "%d%d",
    "txt_pl_playlists_total": "%d",
    "txt_pl_search_results_total": "%d",
    "txt_pl_search_results_more": "%d%d",
    "txt_pl_search_error_reason": "%s",
    "txt_pl_locker_updating_error_reason": "%s",
    "txt_pl_playlists_error_reason": "%s",
    "label:label_deck": "%c",
}

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]

TEXTS = {
    "txt_ok": "OK",
    "txt_cancel": "Cancel",
    "txt_yes": "Yes",
    "txt_no": "No",
    "txt_seconds": "seconds",
    "txt_miliseconds": "milliseconds",
    "txt_update": "Update",
    "txt_load": "Load",
    "txt_save": "Save",
    "txt_saveas": "Save as...",
    "txt_retry": "Retry",
    "txt_space": "Space",
    "txt_backspace": "Backspace",
    "txt_tag_no": "#",
    "txt_tag_artist": "Artist",
    "txt_tag_title": "Title",
    "txt_tag_bpm": "BPM",
    "txt_tag_time": "Time",
    "txt_tag_genre": "Genre",
    "txt_tag_key": "Key",
    "txt_tag_comment": "Comment",
    "txt_tag_album": "Album",
    "txt_tag_track": "Track",
    "txt_tag_year": "Year",
    "txt_tag_filename": "File name",
    "txt_appdatafolderpermission":
        "The program cannot write to its data folder. Please check the folder's permissions and start the program again.",
    "txt_screenres_low": "The screen is too small for this program. It needs a resolution of at least 900 x 600 pixels.",
    "txt_itunes_not_installed": "No iTunes library was found on this computer.",
    "txt_file_not_loaded": "The file could not be loaded",
    "txt_not_enough_free_memory": "There is not enough free memory to load this file.",
    "txt_cant_save_database": "The music library could not be saved.",
    "txt_hardware_controller_not_present": "The hardware controller was not found. Please connect it and try again.",
    "txt_tag_saving_error": "The tags could not be written to the file.",
    "txt_file_too_big": "The file is too big to be loaded.",
    "txt_app_already_started": "The program is already running.",
    "txt_not_enough_disk_space_rec": "There is not enough free disk space to record.",
    "txt_confirm_clear": "Clear list",
    "txt_confirm_clear_list": "Do you really want to remove every item from this list?",
    "txt_confirm_clear_list_searching": "Do you really want to remove every search result from this list?",
    "txt_confirm_remove_items": "Do you really want to remove the selected items from the list?",
    "txt_confirm_remove": "Remove items",
    "txt_confirm_save_searching": "Do you want to save the search results as a list?",
    "txt_confirm_save": "Do you want to save your changes?",
    "txt_confirm_exit": "Do you really want to quit?",
    "txt_confirm_delete_list": "Do you really want to delete this playlist?",
    "txt_confirm_analyze_all": "Analyze every track of this list? This can take a while.",
    "txt_confirm_load_deck": "This deck is playing. Do you really want to load another track into it?",
    "txt_confirm_unload_deck": "This deck is playing. Do you really want to unload it?",
    "txt_confirm_screen_resolution_change": "The screen resolution has changed. Do you want to reload the skin?",
    "txt_confirm_remove_dead_files": "Remove every track whose file no longer exists from the music library?",
    "txt_about": "About",
    "txt_preferences": "Preferences",
    "txt_load_list_title": "Open a list",
    "txt_saveas_list_title": "Save the list as",
    "txt_addfile_title": "Add files",
    "txt_addfolder_title": "Add a folder",
    "txt_addsongs_title": "Add tracks",
    "txt_add_dialog_msg1": "Add tracks to the music library.\\n",
    "txt_add_dialog_msg2": "Add tracks to the current list.\\n",
    "txt_add_dialog_msg2linux": "Add tracks to the current list.\\n",
    "txt_add_dialog_msg3": "Choose files, a whole folder, your iTunes library or an existing list.",
    "txt_search_song_msg": "Search...",
    "txt_saverec_title": "Save the recording as",
    "txt_loading1": "Loading...",
    "txt_loading2": "Please wait.",
    "txt_loading_progress_ram": "Loading into memory",
    "txt_loading_progress_disk": "Reading from disk",
    "txt_analyzing": "Analyzing...",
    "txt_load_sample_title": "Load a sample",
    "txt_all_supported_files": "All supported files",
    "txt_no_audio": "No device",
    "txt_no_midi": "No MIDI device was found.",
    "txt_choose_effect": "Choose an effect",
    "txt_sorting_blocked": "Sorting is locked for this list.",
    "txt_menu_prelistensong": "Preview",
    "txt_menu_setasnext": "Play next",
    "txt_menu_loaddeck": "Load on deck",
    "txt_menu_addtolist": "Add to list",
    "txt_menu_clearlist": "Clear list",
    "txt_menu_lockcolumnsorting": "Lock sorting",
    "txt_menu_lockcolumnsize": "Lock column sizes",
    "txt_menu_newplaylistfromfolder": "New playlist from this folder",
    "txt_menu_removefromdatabase": "Remove from the library",
    "txt_menu_addtodatabase": "Add to the library",
    "txt_menu_newplaylist": "New playlist",
    "txt_menu_addfilefoldersitunes": "Add files, folders or the iTunes library",
    "txt_menu_deleteplaylist": "Delete playlist",
    "txt_menu_renameplaylist": "Rename playlist",
    "txt_menu_exportplaylist": "Export playlist",
    "txt_menu_addtofavorites": "Add to favorites",
    "txt_menu_removefromfavorites": "Remove from favorites",
    "txt_folderaddtodb": "The folder is being added to the music library.",
    "txt_anewplaylistwascreatedfromfolder": "A new playlist was made from the folder.",
    "txt_list_name": "Name of the list:",
    "txt_enter_new_playlist_name": "New playlist",
    "txt_newplaylist_default_name": "Playlist ",
    "txt_edit_list_name": "New name of the list:",
    "txt_desktop": "Desktop",
    "txt_mydocuments": "Documents",
    "txt_homefolder": "Home",
    "txt_globalbrowser": "Browser",
    "txt_browser": "Browser",
    "txt_database": "Library",
    "txt_lists": "Playlists",
    "txt_explorer": "Folders",
    "txt_history": "History",
    "txt_automixplaylist": "Automix",
    "txt_favorites": "Favorites",
    "txt_menu_loadsample": "Load sample",
    "txt_menu_loopbeats": "Loop length in beats",
    "txt_menu_analyze": "Analyze",
    "txt_menu_analyze_all": "Analyze all",
    "txt_menu_removedeadfiles": "Remove missing files",
    "txt_menu_physicalremove": "Remove from list",
    "txt_confirm_physicalremove": "Remove the selected tracks from the list? No file is deleted from the disk.",
    "txt_deadfiles_removed": "%d missing files were removed from the music library.",
    "txt_menu_editfileinfo": "Edit tags",
    "txt_menu_setcuepoint": "Set cue point",
    "txt_taginfo": "Track information",
    "txt_add_files": "Add files",
    "txt_add_folder": "Add a folder",
    "txt_import_itunes": "Import iTunes library",
    "txt_import_list": "Import a list",
    "txt_auto_sync": "Auto sync",
    "txt_sampler_select": "Loop length",
    "txt_load_sample": "Load sample",
    "txt_drag_file_here_to_load": "Drag a track here",
    "txt_time_elapsed": "Elapsed",
    "txt_time_left": "Remaining",
    "txt_soft": "Soft",
    "txt_normal": "Normal",
    "txt_hard": "Hard",
    "txt_both": "Both",
    "txt_never": "Never",
    "txt_please_set_bpm_first": "Please set the tempo of this sample first.",
    "txt_please_enable_hq_time_pitch":
        "Key lock sounds best with high-quality time stretching. You can switch it on in the preferences.",
    "txt_scan_external_plugins": "Scan for external effects",
    "txt_scan_external_plugins_warn_crash":
        "A faulty external effect can stop the program while it is scanned. Do you want to scan anyway?",
    "txt_scan_external_plugins_found": "External effects found",
    "txt_continue_question": "Continue?",
    "txt_video": "Video",
    "txt_karaoke": "Karaoke",
    "txt_send_loop_to": "Send loop to",
    "txt_cfg_preferences": "Preferences",
    "txt_cfg_general": "General",
    "txt_cfg_audio": "Audio",
    "txt_cfg_midi": "MIDI",
    "txt_cfg_audio_midi": "Audio and MIDI",
    "txt_cfg_reset_deck": "Reset the deck when a track is loaded",
    "txt_cfg_beat_automix": "Beat-matched automix",
    "txt_cfg_jw_scratch_mode": "Jog wheels scratch",
    "txt_cfg_use_hq_timepitch": "High-quality time stretching",
    "txt_cfg_show_hints": "Show hints",
    "txt_cfg_slow_reset": "Reset the pitch slowly",
    "txt_cfg_use_jw_pitch": "Jog wheels bend the pitch",
    "txt_cfg_allow_automix_current_list": "Automix plays the current list",
    "txt_cfg_automix_fadetime": "Automix fade time",
    "txt_cfg_select_skin": "Skin",
    "txt_cfg_select_midiin": "MIDI input",
    "txt_cfg_select_midiout": "MIDI output",
    "txt_cfg_select_audio": "Audio device",
    "txt_cfg_latency": "Latency",
    "txt_cfg_asio_cp": "Device settings",
    "txt_cfg_output_mode": "Output mode",
    "txt_cfg_om_normal": "Normal",
    "txt_cfg_om_split": "Split headphones",
    "txt_cfg_om_multi": "Multiple outputs",
    "txt_cfg_om_reverse": "Reversed channels",
    "txt_cfg_remember_song_eq": "Remember each track's equalizer",
    "txt_cfg_select_timecode_type": "Timecode type",
    "txt_cfg_disable_autocueing": "Do not cue tracks automatically",
    "txt_cfg_monitor_using_info": "Monitor with the information window",
    "txt_cfg_sel_additional_device": "Additional input device",
    "txt_cfg_samples": "Samples",
    "txt_cfg_adv_samples_options": "Advanced sample options",
    "txt_cfg_adv_samples_volume": "Sample volume",
    "txt_cfg_adv_samples_pitch": "Sample pitch",
    "txt_cfg_adv_samples_idle_time": "Sample idle time",
    "txt_cfg_use_external_mixer": "Use an external mixer",
    "txt_cfg_disable_cf_when_in_external_mixer_mode": "Switch the crossfader off with an external mixer",
    "txt_cfg_use_perceptual_auto_gain": "Perceptual auto gain",
    "txt_cfg_enable_video_mixing_window": "Video mixing window",
    "txt_cfg_remember_history": "Remember the history",
    "txt_cfg_use_opengl": "Use OpenGL",
    "txt_cfg_use_hq_video": "High-quality video",
    "txt_cfg_cf_curve": "Crossfader curve",
    "txt_cfg_warning_change_needs_restart": "This change takes effect when the program is started again.",
    "txt_cfg_pitch_tempo_range": "Pitch range",
    "txt_cfg_cutoff_filter_mode": "Filter mode",
    "txt_cfg_load_songs_in_ram": "Load tracks into memory",
    "txt_bpm_value": "BPM:",
    "txt_bpm_tap_beat": "Tap",
    "txt_bpm_manual_input": "Manual",
    "txt_bpm_automatic": "Automatic",
    "txt_pl_name": "Pulselocker",
    "txt_pl_name_disconnected": "Pulselocker (signed out)",
    "txt_pl_name_expired": "Pulselocker (subscription expired)",
    "txt_pl_name_connected": "Pulselocker",
    "txt_pl_name_offline": "Pulselocker (offline)",
    "txt_pl_name_sign_in_again": "Pulselocker (sign in again)",
    "txt_pl_search_error_reason": "Search (failed: %s)",
    "txt_pl_search_nothing": "Search (nothing found)",
    "txt_pl_locker_updating_error_reason": "Locker (update failed: %s)",
    "txt_pl_playlists_error_reason": "Playlists (update failed: %s)",
    "txt_pl_locker": "Locker",
    "txt_pl_locker_total": "Locker (%d)",
    "txt_pl_locker_updating": "Locker (updating...)",
    "txt_pl_locker_updating_progress": "Locker (updating %d%%, %d%% done)",
    "txt_pl_locker_updating_error": "Locker (update failed)",
    "txt_pl_locker_na": "Locker (not available)",
    "txt_pl_search": "Search",
    "txt_pl_searching": "Search (searching...)",
    "txt_pl_search_error": "Search (failed)",
    "txt_pl_search_results": "Search results",
    "txt_pl_search_results_total": "Search (%d)",
    "txt_pl_search_results_more": "Search (%d of %d)",
    "txt_pl_playlists": "Playlists",
    "txt_pl_playlists_total": "Playlists (%d)",
    "txt_pl_playlists_error": "Playlists (update failed)",
    "txt_pl_playlists_updating": "Playlists (updating...)",
    "txt_pl_genres": "Genres",
    "txt_pl_favorite_tracks": "Favorite tracks",
    "txt_pl_favorite_releases": "Favorite releases",
    "txt_pl_confirm_logout": "Do you really want to sign out of Pulselocker?",
    "txt_pl_menu_login_out": "Sign in or out",
    "txt_pl_menu_login": "Sign in",
    "txt_pl_menu_logout": "Sign out",
    "txt_pl_menu_force_sync": "Synchronize now",
    "txt_sd_name": "Sound editor",
    "txt_sd_cant_load_bmp": "The image could not be loaded.",
    "txt_sd_confirm_quit_title": "Quit",
    "txt_sd_confirm_quit_normal": "Do you really want to quit?",
    "txt_sd_confirm_quit_save": "Do you want to save your changes before quitting?",
    "txt_sd_menu_file": "File",
    "txt_sd_menu_about": "About",
    "txt_sd_menu_exit": "Exit",
}
for _i, _month in enumerate(MONTHS, 1):
    TEXTS["txt_month%d" % _i] = _month

# Single actions: name -> (label, hint).
ACTIONS = {
    "minimize": ("Minimize", "Minimize the window."),
    "maximize": ("Maximize", "Maximize the window or bring it back to its size."),
    "close": ("Close", "Close the program."),
    "minimize2": ("Minimize", "Minimize the window."),
    "maximize2": ("Maximize", "Maximize the window or bring it back to its size."),
    "close2": ("Close", "Close the program."),
    "insert": ("Insert", "Insert the selected track into the automix list."),
    "insert_all": ("Insert all", "Insert every track of the list into the automix list."),
    "list_new": ("New list", "Make a new playlist."),
    "list_delete": ("Delete list", "Delete the selected playlist."),
    "list_edit": ("Rename", "Rename the selected playlist."),
    "list_import": ("Import", "Import a list file into the current list."),
    "list_export": ("Export", "Save the current list as a list file."),
    "list_sort": ("Sort", "Choose how the current list is sorted."),
    "recording": ("Record", "Choose what to record and start or stop recording."),
    "recording_audio": ("Rec audio", "Record the master output into an audio file."),
    "add": ("Add", "Add files or folders to the current list."),
    "add_dir": ("Add folder", "Add a folder and its sub-folders to the current list."),
    "remove": ("Remove", "Remove the selected tracks from the list."),
    "clear": ("Clear", "Remove every track from the list."),
    "autodj_next": ("Next", "Mix to the next track of the automix list now."),
    "autodj_to_left": ("To left", "Automix loads the next track into the left deck."),
    "autodj_to_right": ("To right", "Automix loads the next track into the right deck."),
    "ss_preview": ("Preview", "Listen to the selected track on the headphones."),
    "search_stop": ("Clear search", "Leave the search and show the list again."),
    "random": ("Random", "Automix picks the next track at random."),
    "shuffle": ("Shuffle", "Shuffle the order of the list."),
    "autodj": ("Automix", "Let the program mix the tracks of the automix list by itself."),
    "drag_up": ("Up", "Move the selected track one place up."),
    "drag_down": ("Down", "Move the selected track one place down."),
    "drag_top": ("Top", "Move the selected track to the top of the list."),
    "drag_bottom": ("Bottom", "Move the selected track to the bottom of the list."),
    "autodj_more": ("More", "Make the automix fade longer."),
    "autodj_less": ("Less", "Make the automix fade shorter."),
    "list_color_clear": ("No color", "Remove the color mark from the selected tracks."),
    "list_filter_all": ("All", "Show every track of the list."),
    "list_filter_audio": ("Audio", "Show only the audio tracks of the list."),
    "list_filter_video": ("Video", "Show only the video tracks of the list."),
    "list_filter_karaoke": ("Karaoke", "Show only the karaoke tracks of the list."),
    "list_tag_edit": ("Edit tags", "Edit the tags of the selected track."),
    "show_info_window": ("Info", "Show or hide the track information window."),
    "show_hints": ("Hints", "Show or hide these hints."),
    "lock_crossfaders": ("Lock", "Lock the video crossfader to the audio crossfader."),
    "lock_crossfaders_alt": ("Lock", "Lock the video crossfader to the audio crossfader."),
    "load_next_singer": ("Next singer", "Load the next singer's track of the side list into the first deck."),
    "show_video_overlays": ("Overlays", "Open the video overlay editor."),
    "enable_video_overlays": ("Overlays on", "Show the video overlays on the video output."),
    "learn": ("Learn", "Assign a keyboard key or MIDI control to the next control you click."),
    "fx_sel": ("FX", "Show the deck's effects."),
    "playlist_sel": ("Lists", "Show the playlists."),
    "fx_add": ("Add FX", "Add an effect to the deck."),
    "about": ("About", "Show the program's version."),
    "about2": ("About", "Show the program's version."),
    "cfg": ("Settings", "Open the preferences."),
    "cfg2": ("Settings", "Open the preferences."),
    "deck_sync": ("Sync", "Match this deck's tempo and beat to the other deck."),
    "deck_sync2": ("Sync", "Match this deck's tempo and beat to the other deck."),
    "deck_match": ("Match", "Match this deck's tempo to the other deck without moving the beat."),
    "deck_sync_to_a": ("Sync to A", "Match this deck's tempo and beat to deck A."),
    "deck_sync_to_b": ("Sync to B", "Match this deck's tempo and beat to deck B."),
    "deck_monitor": ("Cue", "Send this deck to the headphones."),
    "deck_boost": ("Boost", "Raise this deck's level."),
    "deck_mute": ("Mute", "Silence this deck."),
    "limiter": ("Limiter", "Keep the master output from clipping."),
    "enable_video": ("Video", "Switch video mixing on or off."),
    "enable_karaoke": ("Karaoke", "Switch karaoke mode on or off."),
    "reload_skin": ("Reload skin", "Load the skin again from its files."),
    "reload_midi": ("Reload MIDI", "Load the controller mappings again."),
    "phones_split": ("Split", "Hear the cue on one ear and the master on the other."),
    "talkover": ("Talk over", "Lower the music while you speak into the microphone."),
    "onair": ("On air", "Send the microphone to the master output."),
    "sync_lock": ("Sync lock", "Keep the decks in sync while their tempo changes."),
    "fx_master_add": ("Add FX", "Add an effect to the master output."),
    "fx_master_sel": ("Master FX", "Show the master output's effects."),
    "fx_samples_sel": ("Samples", "Show the sampler."),
    "deck_in_master": ("Master", "Send this deck to the master output."),
    "deck_edit_bpm": ("BPM", "Edit this deck's tempo and beat grid."),
    "deck_back_to_top": ("Start", "Go back to the start of the track."),
    "deck_setcue": ("Set cue", "Set the cue point at the current position."),
    "deck_cue": ("Cue", "Go back to the cue point, or play from it while held."),
    "deck_play_pause": ("Play", "Start or pause the deck."),
    "deck_cue_play": ("Cue play", "Play from the cue point."),
    "deck_bend_down": ("Bend -", "Slow the deck down while held."),
    "deck_bend_up": ("Bend +", "Speed the deck up while held."),
    "deck_unload": ("Eject", "Unload the track from the deck."),
    "deck_rev": ("Rewind", "Search backwards through the track."),
    "deck_fwd": ("Forward", "Search forwards through the track."),
    "deck_reset_pitch": ("Reset", "Set the pitch back to zero."),
    "deck_load": ("Load", "Load the selected track into this deck."),
    "deck_loop_in_end": ("Loop in", "Set the start of a loop, then its end."),
    "deck_loop_out": ("Loop out", "Set the end of the loop and start looping."),
    "deck_loop_reloop": ("Reloop", "Jump back into the last loop."),
    "deck_loop_out_or_reloop": ("Out/Reloop", "Leave the loop, or jump back into the last loop."),
    "deck_loop_prev": ("Loop <", "Move the loop back by its length."),
    "deck_loop_next": ("Loop >", "Move the loop forward by its length."),
    "deck_loop_less": ("Loop /2", "Halve the loop length."),
    "deck_loop_more": ("Loop x2", "Double the loop length."),
    "deck_loop_mode": ("Mode", "Switch between the loop modes."),
    "deck_slow_bpm": ("Slow BPM", "Show tempos below 100 BPM as half of their value."),
    "deck_loop_song": ("Loop track", "Start the track again when it ends."),
    "deck_reverse": ("Reverse", "Play the deck backwards."),
    "deck_brake": ("Brake", "Stop the deck slowly like a turntable."),
    "deck_kill_low": ("Kill low", "Cut the low frequencies of this deck."),
    "deck_kill_mid": ("Kill mid", "Cut the middle frequencies of this deck."),
    "deck_kill_high": ("Kill high", "Cut the high frequencies of this deck."),
    "deck_search_left": ("Search <", "Jump backwards through the track."),
    "deck_search_right": ("Search >", "Jump forwards through the track."),
    "deck_scratch": ("Scratch", "Let the jog wheel scratch instead of bending the pitch."),
    "deck_skip_beat_prev": ("-1 beat", "Jump back by one beat."),
    "deck_skip_beat": ("+1 beat", "Jump forward by one beat."),
    "deck_skip_bar_prev": ("-1 bar", "Jump back by one bar."),
    "deck_skip_bar": ("+1 bar", "Jump forward by one bar."),
    "deck_key_lock": ("Key lock", "Keep the key of the track when its tempo changes."),
    "deck_analogin": ("Line in", "Play this deck's audio input instead of the track."),
    "deck_timecodein": ("Timecode", "Control this deck with a timecode record."),
    "deck_timecode_relative": ("Relative", "Follow the timecode record's movement, not its position."),
    "deck_cue_in": ("Cue in", "Jump to the cue-in point, or set it when it is empty."),
    "deck_cue_out": ("Cue out", "Jump to the cue-out point, or set it when it is empty."),
    "deck_clearcuein": ("Clear in", "Clear the cue-in point."),
    "deck_clearcueout": ("Clear out", "Clear the cue-out point."),
    "deck_cuepos_clear": ("Clear cues", "Clear the cue point of the next cue button you press."),
    "deck_sd_zoom_less": ("Zoom -", "Show more of the waveform."),
    "deck_sd_zoom_more": ("Zoom +", "Show the waveform in more detail."),
    "deck_cfassign_left": ("A", "Put this deck on the left side of the crossfader."),
    "deck_cfassign_thru": ("Thru", "Let this deck bypass the crossfader."),
    "deck_cfassign_right": ("B", "Put this deck on the right side of the crossfader."),
    "sampler_magic_loop": ("Magic loop", "Record the deck's current loop into a free sampler slot."),
    "fx_mic_sel": ("Mic FX", "Show the microphone's effects."),
    "fx_mic_add": ("Add FX", "Add an effect to the microphone."),
    "mic_kill_low": ("Kill low", "Cut the low frequencies of the microphone."),
    "mic_kill_mid": ("Kill mid", "Cut the middle frequencies of the microphone."),
    "mic_kill_high": ("Kill high", "Cut the high frequencies of the microphone."),
    "deck_key_up": ("Key +", "Raise the key by one semitone."),
    "deck_key_down": ("Key -", "Lower the key by one semitone."),
    "deck_audio_fx_x_prev": ("X <", "Choose the previous effect for the pad's horizontal axis."),
    "deck_audio_fx_x_next": ("X >", "Choose the next effect for the pad's horizontal axis."),
    "deck_audio_fx_y_prev": ("Y <", "Choose the previous effect for the pad's vertical axis."),
    "deck_audio_fx_y_next": ("Y >", "Choose the next effect for the pad's vertical axis."),
    "deck_edit_bpm_tapbeat": ("Tap", "Tap along with the beat to set the tempo."),
    "deck_edit_bpm_downbeat": ("Downbeat", "Put the first beat of the grid at the current position."),
    "deck_edit_bpm_half": ("/2", "Halve the tempo."),
    "deck_edit_bpm_less": ("-", "Lower the tempo a little."),
    "deck_edit_bpm_more": ("+", "Raise the tempo a little."),
    "deck_edit_bpm_double": ("x2", "Double the tempo."),
    "deck_edit_bpm_movel": ("<", "Move the beat grid to the left."),
    "deck_edit_bpm_mover": (">", "Move the beat grid to the right."),
    "deck_edit_bpm_remove_grid": ("Remove grid", "Remove the beat grid of this track."),
    "deck_edit_bpm_add_grid": ("Add grid", "Add a beat grid to this track."),
    "special_dialog_ok": ("OK", "Confirm."),
    "special_dialog_cancel": ("Cancel", "Close without changes."),
    "special_dialog_message": ("Message", "The message of the dialog."),
    "special_dialog_input": ("Input", "Type your answer here."),
    "deck_playlive": ("Live", "Shows whether the deck is playing live."),
    "flow": ("Covers", "Browse the library by its cover art."),
    "deck_wheel": ("Jog", "Turn to bend the pitch or scratch, depending on the mode."),
    "deck_video": ("Video", "The video of this deck."),
    "video_preview": ("Video out", "The picture sent to the video output."),
    "deck_beatpos": ("Beat", "Shows the position within the bar."),
    "deck_beatdiff": ("Beat diff", "Shows how far this deck's beat is from the other deck's."),
    "beatdiff": ("Beat diff", "Shows how far apart the beats of the two decks are."),
    "deck_waveform": ("Waveform", "The waveform of the whole track; click to jump."),
    "preview": ("Preview", "Position in the track being previewed."),
    "master_volume": ("Master", "The master output volume."),
    "monitor_volume": ("Phones", "The headphone volume."),
    "microphone_volume": ("Mic", "The microphone volume."),
    "master_gain": ("Master gain", "The master output gain."),
    "monitor_gain": ("Phones gain", "The headphone gain."),
    "monitor_gain2": ("Phones gain", "The headphone gain."),
    "master_balance": ("Balance", "The balance between the left and right master channels."),
    "cf_curve": ("Curve", "The shape of the crossfader curve."),
    "crossfader": ("Crossfader", "Fade between the decks."),
    "cue_pfl_mix": ("Cue mix", "Mix between the cue and the master in the headphones."),
    "cue_pgm_mix": ("Cue/master", "Mix between the cue and the master in the headphones."),
    "deck_volume": ("Volume", "The deck's volume."),
    "cf_audio": ("Audio fader", "Fade the audio between the decks."),
    "cf_video": ("Video fader", "Fade the video between the decks."),
    "cf_video_alt": ("Video fader", "Fade the video between the decks."),
    "mic_eq_low": ("Low", "The microphone's low frequencies."),
    "mic_eq_mid": ("Mid", "The microphone's middle frequencies."),
    "mic_eq_high": ("High", "The microphone's high frequencies."),
    "mic_gain": ("Gain", "The microphone's gain."),
    "deck_pitch": ("Pitch", "The deck's tempo."),
    "deck_pitch_key": ("Key", "Shift the key of the track."),
    "deck_pos": ("Position", "The position in the track; click to jump."),
    "deck_eq_low": ("Low", "The deck's low frequencies."),
    "deck_eq_mid": ("Mid", "The deck's middle frequencies."),
    "deck_eq_high": ("High", "The deck's high frequencies."),
    "deck_cutoff_filter": ("Filter", "Filter the deck's sound."),
    "deck_gain": ("Gain", "The deck's gain."),
    "sampler_master_volume": ("Sampler", "The volume of the whole sampler."),
    "time": ("Clock", "The time of day."),
    "auto_dj_time": ("Automix", "The time left until automix mixes the next track."),
    "record_time": ("Rec time", "How long the recording has been running."),
    "background_tasks_remaining": ("Tasks", "The number of background tasks still to do."),
    "deck_bpm": ("BPM", "The deck's tempo in beats per minute."),
    "deck_pitch_tempo": ("Pitch", "The deck's tempo change in percent."),
    "deck_pitch_key_label": ("Key", "The deck's key shift."),
    "deck_elapsed": ("Elapsed", "The time played."),
    "deck_remained": ("Remaining", "The time left."),
    "deck_elapsed2": ("Elapsed", "The time played."),
    "deck_remained2": ("Remaining", "The time left."),
    "deck_songname": ("Track", "The loaded track."),
    "deck_artistname": ("Artist", "The artist of the loaded track."),
    "deck_titlename": ("Title", "The title of the loaded track."),
    "deck_cutoff": ("Filter", "The deck's filter setting."),
    "deck_eq_low_val": ("Low", "The deck's low-frequency level."),
    "deck_eq_mid_val": ("Mid", "The deck's middle-frequency level."),
    "deck_eq_high_val": ("High", "The deck's high-frequency level."),
    "deck_gain_val": ("Gain", "The deck's gain."),
    "deck_cue_in_label": ("In", "The cue-in point."),
    "deck_cue_out_label": ("Out", "The cue-out point."),
    "mic_eq_low_val": ("Low", "The microphone's low-frequency level."),
    "mic_eq_mid_val": ("Mid", "The microphone's middle-frequency level."),
    "mic_eq_high_val": ("High", "The microphone's high-frequency level."),
    "mic_gain_val": ("Gain", "The microphone's gain."),
    "master_gain_val": ("Gain", "The master output gain."),
    "monitor_gain_val": ("Gain", "The headphone gain."),
    "cf_curve_val": ("Curve", "The crossfader curve."),
    "pfl_mix_val": ("Cue mix", "The mix between cue and master in the headphones."),
    "deck_edit_bpm_value": ("BPM", "The tempo being edited."),
    "track_info_artist": ("Artist", "The artist of the selected track."),
    "track_info_title": ("Title", "The title of the selected track."),
    "track_info_time": ("Time", "The length of the selected track."),
    "track_info_bpm": ("BPM", "The tempo of the selected track."),
    "track_info_key": ("Key", "The key of the selected track."),
    "track_info_genre": ("Genre", "The genre of the selected track."),
    "track_info_year": ("Year", "The year of the selected track."),
    "track_info_album": ("Album", "The album of the selected track."),
    "track_info_track": ("Track", "The track number of the selected track."),
    "track_info_comment": ("Comment", "The comment of the selected track."),
    "track_info_filename": ("File", "The file of the selected track."),
    "track_info_added": ("Added", "When the selected track was added to the library."),
    "track_info_lastplayed": ("Last played", "When the selected track was last played."),
    "track_info_rating": ("Rating", "The rating of the selected track."),
    "label_loop": ("LOOP", "Loop controls."),
    "label_sync": ("SYNC", "Sync controls."),
    "label_pitch": ("PITCH", "Pitch controls."),
    "label_filter": ("FILTER", "Filter controls."),
    "label_cue_points": ("CUE POINTS", "Cue point controls."),
    "label_eqlow": ("LOW", "Low frequencies."),
    "label_eqmid": ("MID", "Middle frequencies."),
    "label_eqhigh": ("HIGH", "High frequencies."),
    "label_gain": ("GAIN", "Gain."),
    "label_pitchbend": ("BEND", "Pitch bend."),
    "label_eqlow2": ("LOW", "Low frequencies."),
    "label_eqmid2": ("MID", "Middle frequencies."),
    "label_eqhigh2": ("HIGH", "High frequencies."),
    "label_sampler": ("SAMPLER", "Sampler controls."),
    "label_cfg": ("SETTINGS", "Settings."),
    "label_learn": ("LEARN", "Shortcut learning."),
    "label_rec": ("REC", "Recording."),
    "label_effects": ("EFFECTS", "Effect controls."),
    "label_keylock": ("KEY LOCK", "Key lock."),
    "label_skipbeat": ("SKIP", "Beat skipping."),
    "label_editbpm": ("BPM", "Tempo editing."),
    "label_analogin": ("LINE IN", "Line input."),
    "label_reverse": ("REVERSE", "Reverse play."),
    "label_brake": ("BRAKE", "Brake."),
    "label_preview": ("PREVIEW", "Preview player."),
    "label_random": ("RANDOM", "Random order."),
    "label_automix": ("AUTOMIX", "Automix."),
    "label_volume_a": ("VOLUME", "Volume."),
    "label_eqlow_mic": ("LOW", "Microphone low frequencies."),
    "label_eqmid_mic": ("MID", "Microphone middle frequencies."),
    "label_eqhigh_mic": ("HIGH", "Microphone high frequencies."),
    "label_gain_mic": ("GAIN", "Microphone gain."),
    "label_gain_master": ("MASTER", "Master gain."),
    "label_gain_monitor": ("PHONES", "Headphone gain."),
    "label_cf_curve": ("CURVE", "Crossfader curve."),
    "label_pfl_mix": ("CUE MIX", "Headphone cue mix."),
    "label_deck": ("DECK %c", "The deck's letter."),
    "label_microphone": ("MIC", "Microphone."),
    "label_master_monitor": ("MASTER / PHONES", "Master and headphone levels."),
    "label_equalizer": ("EQ", "Equalizer."),
    "label_cuepoints": ("CUES", "Cue points."),
    "label_autopan": ("AUTO PAN", "Auto pan effect."),
    "label_flanger": ("FLANGER", "Flanger effect."),
    "label_phaser": ("PHASER", "Phaser effect."),
    "label_reverb": ("REVERB", "Reverb effect."),
    "label_echo": ("ECHO", "Echo effect."),
    "label_delay": ("DELAY", "Delay effect."),
    "label_beatwaw": ("BEAT WAH", "Beat wah effect."),
    "vm_deck": ("Level", "The deck's level."),
    "vm_deckl": ("Level L", "The deck's left channel level."),
    "vm_deckr": ("Level R", "The deck's right channel level."),
    "vm_microphone": ("Mic", "The microphone level."),
    "vm_microphonel": ("Mic L", "The microphone's left channel level."),
    "vm_microphoner": ("Mic R", "The microphone's right channel level."),
    "vm_masterl": ("Master L", "The master output's left channel level."),
    "vm_masterr": ("Master R", "The master output's right channel level."),
    "vm_cpu": ("CPU", "How busy the processor is."),
    "vm_cpu2": ("CPU", "How busy the processor is."),
    "vm_battery": ("Battery", "The battery charge."),
    "dropdown_time": ("Time", "Choose whether the time played or the time left is shown."),
    "dropdown_send_loop_to": ("Send loop", "Send the deck's loop to a sampler slot."),
    "dropdown_send_loop_to2": ("Send loop", "Send the deck's loop to a sampler slot."),
    "dropdown_video_fx": ("Video FX", "Choose the deck's video effect."),
    "dropdown_video_transition": ("Transition", "Choose the video transition."),
    "dropdown_video_overlay": ("Overlay", "Choose the video overlay."),
    "deck_padfx_choose_fx": ("Pad FX", "Choose the effects of the effect pad."),
    "deck_padfx_choose_px": ("Pad X", "Choose the effect on the pad's horizontal axis."),
    "deck_padfx_choose_py": ("Pad Y", "Choose the effect on the pad's vertical axis."),
    "deck_edit_bpm_choose_grid": ("Grid", "Choose the beat grid mode."),
    "dropdown_pitch_range": ("Range", "Choose the range of the pitch sliders."),
    "dropdown_automix_time": ("Fade", "Choose the length of the automix fade."),
    "dropdown_seq1": ("Pattern 1", "Choose the pattern of sequencer row 1."),
    "dropdown_seq2": ("Pattern 2", "Choose the pattern of sequencer row 2."),
    "dropdown_seq3": ("Pattern 3", "Choose the pattern of sequencer row 3."),
    "dropdown_seq4": ("Pattern 4", "Choose the pattern of sequencer row 4."),
    "img_album_art": ("Cover", "The cover of the loaded track."),
    "track_info_image": ("Cover", "The cover of the selected track."),
    "img_background_tasks_spinner": ("Busy", "Turns while background tasks are running."),
    "dz_deck": ("Drop here", "Drop a track here to load it into the deck."),
    "sd_deck": ("Waveform", "The waveform around the play position; drag to scratch."),
    "sd_deck_alt": ("Waveform", "The waveform around the play position; drag to scratch."),
    "deck_progress": ("Progress", "The position in the track; click to jump."),
    "deck_padfx": ("FX pad", "Drag over the pad to control two effects at once."),
    "et_search": ("Search", "Type to search the music library."),
    "cfcurve": ("Curve", "Drag to shape the crossfader curve."),
    "tb_config": ("Settings", "The settings panel."),
    "tb_tab_in_tab": ("Tabs", "The panel tabs."),
    "playlist": ("Tracks", "The tracks of the selected list."),
    "quilm_playlist": ("Queue", "The tracks waiting to be played."),
    "sidelist": ("Side list", "The automix list and other side lists."),
    "browser": ("Browser", "The library, playlists and folders."),
    "action_lastaction": ("-", "No control."),
}

FX = [("pan", "Auto pan"), ("flanger", "Flanger"), ("phaser", "Phaser"), ("reverb", "Reverb"),
      ("echo", "Echo"), ("delay", "Delay"), ("beatwaw", "Beat wah"), ("cutofflp", "LP cutoff"),
      ("cutoffhp", "HP cutoff"), ("bitcrusher", "Bitcrusher"), ("tremolo", "Tremolo")]
LOOP_LENGTHS = [("sixteenth", "1/16"), ("eighth", "1/8"), ("quarter", "1/4"), ("half", "1/2"), ("1", "1"),
                ("2", "2"), ("4", "4"), ("8", "8"), ("16", "16"), ("32", "32")]
COLORS = ["red", "orange", "yellow", "green", "blue", "purple", "grey"]


def lower(name):
    return name if name[:2].isupper() else name.lower()


def beats(length):
    return "beat" if length == "1" or "/" in length else "beats"


def add_families():
    a = ACTIONS
    for key, text in LOOP_LENGTHS:
        a["deck_loop_" + key] = (text, "Loop the next %s %s." % (text, beats(text)))
    for n in range(1, 9):
        a["deck_loop%d" % n] = ("Loop %d" % n, "Play stored loop %d, or store the current loop there." % n)
        a["deck_loop%d_clear" % n] = ("Clear %d" % n, "Clear stored loop %d." % n)
        a["deck_loop%d_label" % n] = ("Loop %d" % n, "The length of stored loop %d." % n)
        a["deck_slicecue_%d" % n] = ("Slice %d" % n, "Jump to slice %d of the current bar." % n)
        a["deck_sliceloopcue_%d" % n] = ("Slice loop %d" % n, "Loop slice %d of the current bar while held." % n)
        a["deck_loopcue_%d" % n] = ("Loop cue %d" % n, "Start a loop at cue point %d." % n)
        a["deck_looproll_%d" % n] = ("Roll %d" % n, "Roll loop %d while held; the track goes on underneath." % n)
        a["deck_pitchcue_%d" % n] = ("Pitch %d" % n, "Play from the cue point at pitch step %d." % n)
        s = "sampler slot %d" % n
        a["sampler%d_play" % n] = ("Play %d" % n, "Start or stop %s." % s)
        a["sampler%d_instant" % n] = ("Hold %d" % n, "Play %s while the button is held." % s)
        a["sampler%d_stop" % n] = ("Stop %d" % n, "Stop %s." % s)
        a["sampler%d_loop" % n] = ("Loop %d" % n, "Make %s repeat." % s)
        a["sampler%d_load" % n] = ("Load %d" % n, "Load a sound file into %s." % s)
        a["sampler%d_rec" % n] = ("Rec %d" % n, "Record the master output into %s." % s)
        a["sampler%d_sync" % n] = ("Sync %d" % n, "Play %s in time with the deck's beat." % s)
        a["sampler%d_monitor" % n] = ("Out %d" % n, "Send %s to the master output." % s)
        a["sampler%d_pos" % n] = ("Position %d" % n, "The play position of %s." % s)
        a["sampler%d_vol" % n] = ("Volume %d" % n, "The volume of %s." % s)
        a["sampler%d_pitch" % n] = ("Pitch %d" % n, "The pitch of %s." % s)
        a["sampler%d_filter" % n] = ("Filter %d" % n, "The filter of %s." % s)
        a["sampler%d_name" % n] = ("Sample %d" % n, "The sound in %s; click to load another." % s)
        a["sampler%d_vol_val" % n] = ("Volume %d" % n, "The volume of %s." % s)
        a["sampler%d_bpm_val" % n] = ("BPM %d" % n, "The tempo of %s; click to change it." % s)
        a["sampler%d_pitch_val" % n] = ("Pitch %d" % n, "The pitch of %s." % s)
        a["dropdown_sampler%d" % n] = ("Sample %d" % n, "Choose the sound of %s." % s)
        a["dropdown_sampler%d_beats" % n] = ("Beats %d" % n, "Choose the loop length of %s in beats." % s)
    for n in range(1, 17):
        a["deck_cuepos_%d" % n] = ("Cue %d" % n, "Jump to cue point %d, or set it when it is empty." % n)
        a["deck_clearcuepos_%d" % n] = ("Clear %d" % n, "Clear cue point %d." % n)
    for n in range(1, 11):
        a["deck_cue%d_label" % n] = ("Cue %d" % n, "The name of cue point %d." % n)
    for n, color in enumerate(COLORS, 1):
        a["list_color_%d" % n] = ("Color %d" % n, "Mark the selected tracks %s." % color)
    for key, name in FX:
        a["deck_fx_" + key] = (name, "Switch the deck's %s effect on or off." % lower(name))
        a["deck_fx_%s_drywet" % key] = (name, "The amount of the %s effect." % lower(name))
        a["deck_fx_%s_drywet_val" % key] = (name, "The amount of the %s effect." % lower(name))
        for p in (1, 2):
            a["deck_fx_%s_param%d" % (key, p)] = ("%s %d" % (name, p), "Parameter %d of the %s effect." % (p, lower(name)))
            a["deck_fx_%s_param%d_val" % (key, p)] = ("%s %d" % (name, p),
                                                      "Parameter %d of the %s effect." % (p, lower(name)))
    for unit in (1, 2):
        u = "effect unit %d" % unit
        a["deck_fx%d_prev" % unit] = ("FX%d <" % unit, "Choose the previous effect for %s." % u)
        a["deck_fx%d_next" % unit] = ("FX%d >" % unit, "Choose the next effect for %s." % u)
        a["deck_fx%d_toggle" % unit] = ("FX%d" % unit, "Switch %s on or off." % u)
        a["deck_fx%d_drywet" % unit] = ("Amount", "The amount of %s." % u)
        a["deck_fx%d_drywet_val" % unit] = ("Amount", "The amount of %s." % u)
        a["deck_fx%d_drywet_label" % unit] = ("Amount", "The amount control of %s." % u)
        a["deck_fx%d_label" % unit] = ("FX%d" % unit, "The effect of %s." % u)
        a["deck_fx%d_choose_fx" % unit] = ("FX%d" % unit, "Choose the effect of %s." % u)
        for p in (1, 2):
            a["deck_fx%d_param%d" % (unit, p)] = ("Param %d" % p, "Parameter %d of %s." % (p, u))
            a["deck_fx%d_param%d_val" % (unit, p)] = ("Param %d" % p, "Parameter %d of %s." % (p, u))
            a["deck_fx%d_param%d_label" % (unit, p)] = ("Param %d" % p, "The name of parameter %d of %s." % (p, u))
            a["deck_fx%d_choose_p%d" % (unit, p)] = ("Param %d" % p, "Choose what parameter %d of %s controls." % (p, u))
    for n in range(1, 5):
        a["deck_fx_name%d" % n] = ("FX %d" % n, "The name of effect %d." % n)


add_families()


def table_names(kind):
    """The names of the vocabulary's actions or texts by index ("" for an unused row)."""
    sections = gen_actions.read_sections(VOCABULARY)
    return [fields[0] if fields else "" for _, fields in sections[kind]]


def escape(value):
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;"))


def conversions(value):
    # The conversions of a printf text, "%%" excluded.
    found = re.finditer(r"%[-+ #0]*\d*(?:\.\d+)?[hlLqjzt]*([a-zA-Z%])", value)
    return "".join("%" + m.group(1) for m in found if m.group(1) != "%")


def problems():
    out = []
    texts = [n for n in table_names("texts")[1:] if n]
    actions = [n for n in table_names("actions")[1:] if n]
    for name in texts:
        if not TEXTS.get(name, "").strip():
            out.append("no text for " + name)
    for name in TEXTS:
        if name not in texts:
            out.append("unknown text id " + name)
    for name in actions:
        label, hint = ACTIONS.get(name, ("", ""))
        if not label.strip() or not hint.strip():
            out.append("no label or hint for " + name)
    for name in ACTIONS:
        if name not in actions:
            out.append("unknown action " + name)
    entries = [(n, v) for n, v in TEXTS.items()] + [("label:" + n, v[0]) for n, v in ACTIONS.items()]
    entries += [("hint:" + n, v[1]) for n, v in ACTIONS.items()]
    for key, value in entries:
        expected = FORMATS.get(key, "")
        if conversions(value) != expected:
            out.append("%s: conversions %r, callers pass %r" % (key, conversions(value), expected))
    return out, texts, actions


def render(texts, actions):
    lines = ['<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>',
             '<languagestrings language="english" locale="English" targetversion="100">']
    for name in texts:
        lines.append('  <string action="%s" value="%s"/>' % (name, escape(TEXTS[name])))
    for name in actions:
        label, hint = ACTIONS[name]
        lines.append('  <label action="%s" value="%s"/>' % (name, escape(label)))
        lines.append('  <hint action="%s" value="%s"/>' % (name, escape(hint)))
    lines.append("</languagestrings>")
    return "\n".join(lines) + "\n"


def main():
    found, texts, actions = problems()
    if found:
        sys.exit("gen_language:\n  " + "\n  ".join(found))
    content = render(texts, actions)
    if "--check" in sys.argv:
        current = open(OUTPUT, encoding="utf-8").read() if os.path.exists(OUTPUT) else ""
        if current != content:
            sys.exit("gen_language: %s is out of date; run tools/gen_language.py" % OUTPUT)
        return
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(content)


if __name__ == "__main__":
    main()
