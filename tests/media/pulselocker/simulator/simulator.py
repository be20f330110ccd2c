#!/usr/bin/env python3
"""A loopback simulator of the streaming service, speaking the client's REST/JSON protocol.

It binds 127.0.0.1 on a free port (or --port), prints the port as its first line and
serves until its parent closes its standard input, or until --time-limit seconds pass.
Routes live under /v1 (see PROTOCOL.md beside the client library); /control holds the
routes tests use to set up users, playlists and lockers, upload media, read the request
log and switch faults on.
"""

import argparse
import base64
import hashlib
import html
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import Catalogue, MediaCache  # noqa: E402

REDIRECT_URI = "pulselocker://auth/callback"
SECRET_NAMES = {"code", "code_verifier", "refresh_token", "access_token", "state", "token", "client_token"}
MAX_PAGE = 100
MAX_BODY = 64 << 20


class State:
    """Everything the service knows; one lock guards it."""

    def __init__(self, catalogue, media):
        self.lock = threading.Lock()
        self.catalogue = catalogue
        self.media = media
        self.users = {1: {"__pl_type__": "user", "user_id": 1, "first_name": "Demo", "last_name": "User",
                          "country_code": "GB"},
                      2: {"__pl_type__": "user", "user_id": 2, "first_name": "Second", "last_name": "User",
                          "country_code": "GB"}}
        self.playlists = {}  # id -> {"playlist_name", "created_date", "last_updated_date", "songs": [ids]}
        self.user_playlists = {1: [], 2: []}
        self.lockers = {1: [], 2: []}
        self.client_tokens = {}  # client token -> client id
        self.codes = {}  # code -> {user, challenge, client_id, redirect_uri}
        self.access = {}  # access token -> {"user": id, "number": n, "expired": bool}
        self.refresh = {}  # refresh token -> user id
        self.token_count = 0
        self.events = []
        self.event_ids = set()  # (user, event id) of the play events recorded
        self.log = []
        self.faults = []
        self.released = threading.Event()  # ends every "hold" fault's wait
        self.sign_in_at_once = None  # the user the login page signs in by itself, as a user would
        self._default_playlists()

    def _default_playlists(self):
        songs = self.catalogue.song_count
        for playlist_id, (name, count) in enumerate([("Warm Up", 12), ("Peak Time", 101), ("Empty", 0)], start=1):
            ids = [(playlist_id * 37 + i * 13) % songs + 1 for i in range(count)]
            self.playlists[playlist_id] = {"playlist_name": name, "created_date": "2024-01-01T00:00:00Z",
                                           "last_updated_date": "2024-02-01T00:00:00Z", "songs": ids}
            self.user_playlists[1].append(playlist_id)
        self.lockers[1] = [3, 5, 8]

    def issue_tokens(self, user_id):
        self.token_count += 1
        number = self.token_count
        access = f"at{number}-{secrets.token_urlsafe(16)}"
        refresh = f"rt{number}-{secrets.token_urlsafe(16)}"
        self.access[access] = {"user": user_id, "number": number, "expired": False}
        self.refresh[refresh] = user_id
        return {"access_token": access, "refresh_token": refresh, "token_type": "Bearer", "expires_in": 3600,
                "user_id": user_id}

    def take_fault(self, path, kinds):
        """The first armed fault of one of the kinds that matches the path, used once."""
        for fault in self.faults:
            if fault["kind"] in kinds and path.startswith(fault.get("path", "/v1/")) and fault["count"] > 0:
                fault["count"] -= 1
                if fault["count"] == 0:
                    self.faults.remove(fault)
                return fault
        return None


def parse_fault(values):
    """A fault from its values (a control request's, or --fault's), None for an unknown kind."""
    fault = dict(values)
    fault.setdefault("count", 1)
    for key in ("count", "status", "seconds", "after", "retry_after", "change", "rate", "every", "whole"):
        if key in fault:
            fault[key] = float(fault[key]) if key in ("seconds", "every") else int(fault[key])
    if fault.get("kind") not in ("status", "stall", "drop", "silent", "answer", "delay", "hold", "trickle", "expire",
                                 "refuse_refresh", "cut"):
        return None
    if fault.get("framing", "close") not in ("close", "chunked", "length"):
        return None
    return fault


def redacted(params):
    return {k: ("***" if k in SECRET_NAMES else v) for k, v in params.items()}


def page(records, params):
    offset = max(0, int(params.get("offset", 0)))
    limit = min(MAX_PAGE, max(0, int(params.get("limit", MAX_PAGE))))
    data = records[offset:offset + limit]
    return {"data": data, "count": len(data), "total": len(records), "offset": offset, "limit": limit}


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PulseSim/1.0"

    def log_message(self, *args):  # the request log is kept, not printed
        pass

    def setup(self):
        super().setup()
        # Headers and body leave in two writes: without this the body waits for the
        # client's delayed acknowledgement of the headers (about 40 ms a request).
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    # ---- plumbing ----------------------------------------------------------------------

    @property
    def state(self):
        return self.server.state

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def handle_any(self, method):
        parsed = urllib.parse.urlsplit(self.path)
        self.route = parsed.path
        self.params = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            return self.send_json(413, {"error": "too_large"})
        self.body = self.rfile.read(length) if length else b""
        content_type = self.headers.get("Content-Type", "")
        if self.body and "application/x-www-form-urlencoded" in content_type:
            self.params.update(urllib.parse.parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True))
        self.status = 0
        self.drop_after = None
        self.silent_for = None
        self.trickle = None
        self.cut = None
        self.fault = None
        if self.route.startswith("/control/"):
            try:
                return self.control(method)
            except (ValueError, KeyError, TypeError, AttributeError) as e:
                return self.send_json(400, {"error": "invalid_request", "error_description": str(e)})
        entry = {"method": method, "path": self.route, "params": redacted(self.params), "token": None,
                 "range": self.headers.get("Range"), "if_range": self.headers.get("If-Range"),
                 "agent": self.headers.get("User-Agent")}
        with self.state.lock:
            self.state.log.append(entry)
            token = self.bearer()
            if token in self.state.access:
                entry["token"] = self.state.access[token]["number"]
            fault = self.state.take_fault(self.route, ("status", "stall", "drop", "silent", "answer", "delay",
                                                       "hold", "trickle", "cut"))
        self.fault = fault
        if fault and fault["kind"] == "delay":
            # A slow service: the answer comes, as usual, after the wait.
            time.sleep(fault.get("seconds", 5))
            fault = self.fault = None
        if fault and fault["kind"] == "hold":
            # The answer comes, as usual, once the test releases it (control route "release").
            self.state.released.wait(fault.get("seconds", 120))
            fault = self.fault = None
        if fault:
            if fault["kind"] == "answer":
                return self.send_bytes(fault.get("status", 200), fault.get("body", "").encode(), "application/json")
            if fault["kind"] == "status":
                extra = {"Retry-After": str(fault["retry_after"])} if "retry_after" in fault else None
                return self.send_json(fault.get("status", 500), {"error": "server_error",
                                                                 "error_description": "Simulated failure"}, extra)
            if fault["kind"] == "stall":
                time.sleep(fault.get("seconds", 30))
                self.close_connection = True
                return
            if fault["kind"] == "trickle":
                self.trickle = fault
                if "status" in fault:  # a failure, as slow
                    return self.send_json(fault["status"], {"error": "server_error",
                                                            "error_description": "Simulated failure"})
            elif fault["kind"] == "cut":
                self.cut = fault
            else:
                self.drop_after = fault.get("after", 0)
                if fault["kind"] == "silent":
                    self.silent_for = fault.get("seconds", 60)
        try:
            self.dispatch(method)
        except (ValueError, KeyError) as e:
            self.send_json(400, {"error": "invalid_request", "error_description": str(e)})

    def bearer(self):
        value = self.headers.get("Authorization", "")
        return value[7:] if value.startswith("Bearer ") else None

    def send_bytes(self, status, body, content_type, extra=None):
        if self.trickle is not None and self.trickle.get("whole"):
            return self.trickle_whole(status, body, content_type, extra)
        framing = self.cut.get("framing", "close") if self.cut is not None else "length"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if framing == "length":
            self.send_header("Content-Length", str(len(body)))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")  # the body ends where the connection does
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        if self.cut is not None:
            # The answer ends short of its end: its connection closes, in any framing.
            part = body[:self.cut.get("after", 0)]
            if framing == "chunked" and part:
                part = b"%x\r\n" % len(part) + part + b"\r\n"
            self.wfile.write(part)
            self.wfile.flush()
            self.close_connection = True
            return
        if self.drop_after is not None:
            self.wfile.write(body[:self.drop_after])
            self.wfile.flush()
            if self.silent_for is not None:
                # A host that stops sending and keeps the connection open.
                time.sleep(self.silent_for)
            self.close_connection = True
            return
        if self.trickle is not None:
            self.trickle_out(body)
            return
        self.wfile.write(body)

    def trickle_out(self, data):
        """A host that keeps the transfer alive with `rate` bytes every `every` seconds."""
        rate = max(1, self.trickle.get("rate", 2))
        every = self.trickle.get("every", 1.0)
        try:
            for start in range(0, len(data), rate):
                self.wfile.write(data[start:start + rate])
                self.wfile.flush()
                time.sleep(every)
        except OSError:
            pass  # the client gave up
        self.close_connection = True

    def trickle_whole(self, status, body, content_type, extra):
        """The whole answer, status line and headers too, trickled (an answer without a body too)."""
        head = [f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}", f"Content-Type: {content_type}",
                f"Content-Length: {len(body)}", "Connection: close"]
        head += [f"{name}: {value}" for name, value in (extra or {}).items()]
        self.trickle_out(("\r\n".join(head) + "\r\n\r\n").encode() + body)

    def send_json(self, status, value, extra=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_bytes(status, body, "application/json", extra)

    def user(self):
        """The signed-in user of the request, or None after sending the 401."""
        token = self.bearer()
        # Answers leave outside the lock: a slow one (a fault) must not hold the other requests.
        with self.state.lock:
            record = self.state.access.get(token)
            refusal = None
            if record is None:
                refusal = {"error": "invalid_token", "error_description": "Unknown access token"}
            elif record["expired"] or self.state.take_fault(self.route, ("expire",)):
                record["expired"] = True
                refusal = {"error": "token_expired", "error_description": "The access token expired"}
        if refusal:
            self.send_json(401, refusal)
            return None
        return record["user"]

    # ---- the protocol --------------------------------------------------------------------

    def dispatch(self, method):
        parts = [p for p in self.route.split("/") if p]
        if not parts or parts[0] not in ("v1", "media"):
            return self.send_json(404, {"error": "not_found"})
        if parts[0] == "media":
            return self.media(parts[1:], method)
        parts = parts[1:]
        key = (method, tuple(p if not p.isdigit() else "#" for p in parts))
        routes = {
            ("POST", ("auth", "begin")): self.auth_begin,
            ("GET", ("auth", "login")): self.auth_login_page,
            ("POST", ("auth", "login")): self.auth_login,
            ("POST", ("auth", "token")): self.auth_token,
            ("POST", ("auth", "revoke")): self.auth_revoke,
            ("GET", ("my", "profile")): self.profile,
            ("GET", ("my", "playlists")): self.my_playlists,
            ("GET", ("my", "locker")): self.my_locker,
            ("PUT", ("my", "locker", "#")): self.locker_add,
            ("DELETE", ("my", "locker", "#")): self.locker_remove,
            ("GET", ("playlists", "#")): self.playlist,
            ("GET", ("playlists", "#", "songs")): self.playlist_songs,
            ("GET", ("search",)): self.search,
            ("GET", ("songs", "#")): self.one_song,
            ("GET", ("songs", "#", "media")): self.song_media,
            ("POST", ("events", "play")): self.play_event,
        }
        handler = routes.get(key)
        if handler is None:
            return self.send_json(404, {"error": "not_found", "error_description": self.route})
        ids = [int(p) for p in parts if p.isdigit()]
        return handler(*ids)

    def auth_begin(self):
        client_id = self.params.get("client_id", "")
        if not client_id:
            return self.send_json(400, {"error": "invalid_client"})
        token = "ct-" + secrets.token_urlsafe(16)
        with self.state.lock:
            self.state.client_tokens[token] = client_id
        self.send_json(200, {"client_token": token, "expires_in": 600})

    def login_fields(self):
        p = self.params
        if p.get("response_type") != "code" or p.get("redirect_uri") != REDIRECT_URI:
            raise ValueError("response_type must be code and redirect_uri " + REDIRECT_URI)
        if p.get("code_challenge_method") != "S256" or not p.get("code_challenge") or not p.get("state"):
            raise ValueError("PKCE S256 challenge and state are required")
        with self.state.lock:
            if self.state.client_tokens.get(p.get("client_token")) != p.get("client_id"):
                raise ValueError("unknown client token")
        names = ("client_id", "client_token", "redirect_uri", "response_type", "scope", "state", "code_challenge",
                 "code_challenge_method")
        return {n: p.get(n, "") for n in names}

    def auth_login_page(self):
        fields = self.login_fields()
        hidden = "".join(f'<input type="hidden" name="{n}" value="{html.escape(v)}">' for n, v in fields.items())
        page_text = (
            "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Pulselocker sign in</title></head>"
            "<body style='font-family:sans-serif;margin:3em'><h1>Pulselocker (simulated)</h1>"
            f"<form method='post' action='/v1/auth/login'>{hidden}"
            f"<input type='hidden' name='user_id' value='{self.state.sign_in_at_once or 1}'>"
            "<input type='hidden' name='redirect' value=''><input type='hidden' name='deny' value=''>"
            "<button type='submit'>Sign in as demo user</button></form>"
            + ("<script>document.forms[0].submit();</script>" if self.state.sign_in_at_once else "")
            + "</body></html>")
        self.send_bytes(200, page_text.encode(), "text/html; charset=utf-8")

    def auth_login(self):
        """Signs the user in and sends the browser back to the client: a 302, or with
        redirect=script a page whose script does it; deny=1 refuses the sign-in."""
        fields = self.login_fields()
        user_id = int(self.params.get("user_id", "1"))
        if user_id not in self.state.users:
            raise ValueError("unknown user")
        if self.params.get("deny") == "1":
            values = {"error": "access_denied", "error_description": "The user refused", "state": fields["state"]}
        else:
            code = "code-" + secrets.token_urlsafe(16)
            with self.state.lock:
                self.state.codes[code] = {"user": user_id, "challenge": fields["code_challenge"],
                                          "client_id": fields["client_id"]}
            values = {"code": code, "state": fields["state"]}
        location = f"{REDIRECT_URI}?{urllib.parse.urlencode(values)}"
        if self.params.get("redirect") == "script":
            page_text = (f"<!DOCTYPE html><html><body><script>window.location.href = {json.dumps(location)};"
                         "</script></body></html>")
            return self.send_bytes(200, page_text.encode(), "text/html; charset=utf-8")
        self.send_bytes(302, b"", "text/plain", {"Location": location})

    def auth_token(self):
        p = self.params
        grant = p.get("grant_type")
        with self.state.lock:
            if grant == "authorization_code":
                entry = self.state.codes.pop(p.get("code", ""), None)
                if (entry is None or entry["client_id"] != p.get("client_id")
                        or p.get("redirect_uri") != REDIRECT_URI
                        or s256(p.get("code_verifier", "")) != entry["challenge"]
                        or self.state.client_tokens.get(p.get("client_token")) != p.get("client_id")):
                    answer = (400, {"error": "invalid_grant", "error_description": "Bad code"})
                else:
                    answer = (200, self.state.issue_tokens(entry["user"]))
            elif grant == "refresh_token":
                # A refused refresh (a fault) leaves the token as it was; a used one is gone.
                refused = self.state.take_fault(self.route, ("refuse_refresh",))
                user_id = None if refused else self.state.refresh.pop(p.get("refresh_token", ""), None)
                if user_id is None:
                    answer = (400, {"error": "invalid_grant", "error_description": "The refresh token was refused"})
                else:
                    answer = (200, self.state.issue_tokens(user_id))
            else:
                answer = (400, {"error": "unsupported_grant_type"})
        self.send_json(*answer)

    def auth_revoke(self):
        token = self.params.get("token", "")
        with self.state.lock:
            self.state.refresh.pop(token, None)
            self.state.access.pop(token, None)
        self.send_json(200, {})

    def profile(self):
        user_id = self.user()
        if user_id is not None:
            self.send_json(200, self.state.users[user_id])

    def my_playlists(self):
        user_id = self.user()
        if user_id is None:
            return
        with self.state.lock:
            records = [{"__pl_type__": "userPlaylist", "user_id": user_id, "rank": rank,
                        "playlist": self.playlist_partial(pid)}
                       for rank, pid in enumerate(self.state.user_playlists.get(user_id, []))]
        self.send_json(200, page(records, self.params))

    def playlist_partial(self, playlist_id):
        p = self.state.playlists[playlist_id]
        return {"__pl_type__": "playlist", "playlist_id": playlist_id, "playlist_name": p["playlist_name"],
                "last_updated_date": p["last_updated_date"], "created_date": p["created_date"]}

    def playlist(self, playlist_id):
        if self.user() is None:
            return
        with self.state.lock:
            partial = self.playlist_partial(playlist_id) if playlist_id in self.state.playlists else None
        if partial is None:
            return self.send_json(404, {"error": "not_found"})
        self.send_json(200, partial)

    def playlist_songs(self, playlist_id):
        if self.user() is None:
            return
        with self.state.lock:
            ids = list(self.state.playlists[playlist_id]["songs"]) if playlist_id in self.state.playlists else None
        if ids is None:
            return self.send_json(404, {"error": "not_found"})
        self.send_json(200, page([self.state.catalogue.song(i) for i in ids], self.params))

    def my_locker(self):
        user_id = self.user()
        if user_id is None:
            return
        with self.state.lock:
            ids = list(self.state.lockers.get(user_id, []))
        self.send_json(200, page([self.state.catalogue.song(i) for i in ids], self.params))

    def locker_add(self, song_id):
        user_id = self.user()
        if user_id is None:
            return
        if not self.state.catalogue.exists(song_id):
            return self.send_json(404, {"error": "not_found"})
        with self.state.lock:
            locker = self.state.lockers.setdefault(user_id, [])
            if song_id not in locker:
                locker.append(song_id)
        self.send_json(200, self.state.catalogue.song(song_id))

    def locker_remove(self, song_id):
        user_id = self.user()
        if user_id is None:
            return
        with self.state.lock:
            locker = self.state.lockers.setdefault(user_id, [])
            held = song_id in locker
            if held:
                locker.remove(song_id)
        if not held:
            return self.send_json(404, {"error": "not_found"})
        self.send_json(200, {})

    def search(self):
        if self.user() is None:
            return
        if self.params.get("type", "song") != "song":
            return self.send_json(200, page([], self.params))
        ids = self.state.catalogue.search(self.params.get("q", ""))
        offset = max(0, int(self.params.get("offset", 0)))
        limit = min(MAX_PAGE, max(0, int(self.params.get("limit", MAX_PAGE))))
        data = [self.state.catalogue.song(i) for i in ids[offset:offset + limit]]
        self.send_json(200, {"data": data, "count": len(data), "total": len(ids), "offset": offset, "limit": limit})

    def one_song(self, song_id):
        if self.user() is None:
            return
        if not self.state.catalogue.exists(song_id):
            return self.send_json(404, {"error": "not_found", "error_description": "No such song"})
        self.send_json(200, self.state.catalogue.song(song_id))

    def song_media(self, song_id):
        if self.user() is None:
            return
        if not self.state.catalogue.exists(song_id):
            return self.send_json(404, {"error": "not_found"})
        data, kind = self.state.media.get(song_id)
        host = self.headers.get("Host", f"127.0.0.1:{self.server.server_address[1]}")
        signature = self.server.sign(song_id)
        self.send_json(200, {"song_id": song_id, "url": f"http://{host}/media/{song_id}.{kind}?sig={signature}",
                             "size": len(data), "format": kind})

    def media(self, parts, method):
        # The media host takes no bearer token: the address carries its own signature.
        if method != "GET" or len(parts) != 1 or "." not in parts[0]:
            return self.send_json(404, {"error": "not_found"})
        name, _, kind = parts[0].partition(".")
        if not name.isdigit() or self.params.get("sig") != self.server.sign(int(name)):
            return self.send_json(403, {"error": "forbidden"})
        data, stored_kind = self.state.media.get(int(name))
        if stored_kind != kind:
            return self.send_json(404, {"error": "not_found"})
        if self.fault and self.fault.get("change"):
            # The file changes on the host after this answer was cut short.
            self.state.media.change(int(name))
        content_type = "audio/mpeg" if kind == "mp3" else "audio/wav"
        etag = '"' + hashlib.blake2b(data, digest_size=8).hexdigest() + '"'
        header = self.headers.get("Range")
        validator = self.headers.get("If-Range")
        if validator is not None and validator != etag:
            header = None  # the file changed since the client's part: all of it again
        if header and header.startswith("bytes="):
            first, _, last = header[6:].partition("-")
            start = int(first) if first else max(0, len(data) - int(last))
            end = int(last) if first and last else len(data) - 1
            if start >= len(data) or end < start:
                return self.send_bytes(416, b"", content_type, {"Content-Range": f"bytes */{len(data)}"})
            end = min(end, len(data) - 1)
            return self.send_bytes(206, data[start:end + 1], content_type,
                                   {"Content-Range": f"bytes {start}-{end}/{len(data)}", "Accept-Ranges": "bytes",
                                    "ETag": etag})
        self.send_bytes(200, data, content_type, {"Accept-Ranges": "bytes", "ETag": etag})

    def play_event(self):
        user_id = self.user()
        if user_id is None:
            return
        p = self.params
        if p.get("action") not in ("play", "pause", "seek", "eject"):
            raise ValueError("action must be play, pause, seek or eject")
        if not p.get("event_id") or not p.get("played_at"):
            raise ValueError("event_id and played_at are required")
        event = {"user_id": user_id, "song_id": int(p["song_id"]), "action": p["action"],
                 "position_ms": int(p.get("position_ms", 0)), "play_guid": p.get("play_guid", ""),
                 "event_id": p["event_id"], "played_at": p["played_at"],
                 "received_at": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()) + "Z"}
        if p["action"] == "seek":
            event["to_ms"] = int(p.get("to_ms", 0))
        with self.state.lock:
            # A resent event (its answer was lost) is recognised by its id and kept once.
            key = (user_id, p["event_id"])
            if key not in self.state.event_ids:
                self.state.event_ids.add(key)
                self.state.events.append(event)
        self.send_json(204, None)

    # ---- control routes for tests ---------------------------------------------------------

    def control(self, method):
        what = self.route[len("/control/"):]
        data = json.loads(self.body or b"null") if self.body and "json" in self.headers.get("Content-Type", "") else None
        st = self.state
        with st.lock:
            if what == "log" and method == "GET":
                return self.send_json(200, st.log)
            if what == "log" and method == "DELETE":
                st.log.clear()
                return self.send_json(200, {})
            if what == "events":
                return self.send_json(200, st.events)
            if what == "tokens" and method == "POST":
                # Signs a user in without the web page; with refresh_token, that token is one
                # this service issued (a service that restarted knows its users' tokens).
                user_id = int(self.params.get("user_id", "1"))
                if self.params.get("refresh_token"):
                    st.refresh[self.params["refresh_token"]] = user_id
                    return self.send_json(200, {})
                return self.send_json(200, st.issue_tokens(user_id))
            if what == "expire" and method == "POST":
                for record in st.access.values():
                    record["expired"] = True
                return self.send_json(200, {})
            if what == "fault" and method == "POST":
                fault = parse_fault(data or self.params)
                if fault is None:
                    return self.send_json(400, {"error": "unknown fault"})
                st.faults.append(fault)
                return self.send_json(200, {})
            if what == "faults" and method == "DELETE":
                st.faults.clear()
                return self.send_json(200, {})
            if what == "release" and method == "POST":
                st.released.set()
                return self.send_json(200, {})
            if what == "sign_in_at_once" and method == "POST":
                st.sign_in_at_once = int(self.params.get("user_id", "1"))
                return self.send_json(200, {})
            if what.startswith("locker/") and method == "PUT":
                st.lockers[int(what.split("/")[1])] = [int(i) for i in data]
                return self.send_json(200, {})
            if what.startswith("playlists/") and method == "PUT":
                # {"playlist id": {"playlist_name": ..., "songs": [...]}, ...} for one user, in order.
                user_id = int(what.split("/")[1])
                st.user_playlists[user_id] = []
                for pid, p in data.items():
                    st.playlists[int(pid)] = {"playlist_name": p["playlist_name"], "songs": p.get("songs", []),
                                              "created_date": p.get("created_date", "2024-01-01T00:00:00Z"),
                                              "last_updated_date": p.get("last_updated_date",
                                                                         "2024-02-01T00:00:00Z")}
                    st.user_playlists[user_id].append(int(pid))
                return self.send_json(200, {})
        if what.startswith("media/") and method == "PUT":
            name, _, kind = what.split("/")[1].partition(".")
            st.media.upload(int(name), self.body, kind or "mp3")
            return self.send_json(200, {})
        self.send_json(404, {"error": "not_found"})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state):
        super().__init__(address, Handler)
        self.state = state
        self._key = secrets.token_bytes(16)

    def sign(self, song_id):
        return hashlib.blake2b(str(song_id).encode(), key=self._key, digest_size=8).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--songs", type=int, default=100_000)
    parser.add_argument("--media-seconds", type=float, default=5.0)
    parser.add_argument("--time-limit", type=float, default=600.0, help="seconds; 0 runs until stdin closes")
    parser.add_argument("--announce", action="store_true", help="tell a person how to use it (standard error)")
    parser.add_argument("--refresh-token", action="append", default=[], metavar="USER_ID:TOKEN",
                        help="a refresh token it issued before a restart, known before the first request")
    parser.add_argument("--tokens-file", metavar="PATH",
                        help="the tokens it issued are read from this file at the start (when it exists) and "
                             "written to it at the end: a service that restarts keeps its sign-ins")
    parser.add_argument("--fault", action="append", default=[], metavar="VALUES",
                        help="a fault armed before the first request, as form values (kind=status&status=503)")
    args = parser.parse_args()

    state = State(Catalogue(args.seed, args.songs), MediaCache(args.media_seconds))
    for known in args.refresh_token:
        user_id, token = known.split(":", 1)
        state.refresh[token] = int(user_id)
    if args.tokens_file and os.path.exists(args.tokens_file):
        with open(args.tokens_file) as kept:
            tokens = json.load(kept)
        state.access.update(tokens["access"])
        state.refresh.update(tokens["refresh"])
        state.token_count = tokens["count"]
    for values in args.fault:
        fault = parse_fault(urllib.parse.parse_qsl(values))
        if fault is None:
            parser.error("unknown fault: " + values)
        state.faults.append(fault)
    server = Server(("127.0.0.1", args.port), state)
    print(server.server_address[1], flush=True)
    if args.announce:
        print(f"Service simulator on 127.0.0.1:{server.server_address[1]} with {args.songs} songs.\n"
              "In the shell that starts the program:\n\n"
              f"    export DRAVIK_SERVICE_URL=http://127.0.0.1:{server.server_address[1]}/v1\n\n"
              "The login page offers \"Sign in as demo user\". Ctrl-D or Ctrl-C stops the simulator.",
              file=sys.stderr, flush=True)

    def stop_when_parent_leaves():
        while sys.stdin.buffer.read(4096):
            pass
        server.shutdown()

    threading.Thread(target=stop_when_parent_leaves, daemon=True).start()
    if args.time_limit > 0:
        timer = threading.Timer(args.time_limit, server.shutdown)
        timer.daemon = True
        timer.start()
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    if args.tokens_file:
        with state.lock:
            tokens = {"access": state.access, "refresh": state.refresh, "count": state.token_count}
        descriptor = os.open(args.tokens_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as kept:
            json.dump(tokens, kept)


if __name__ == "__main__":
    main()
