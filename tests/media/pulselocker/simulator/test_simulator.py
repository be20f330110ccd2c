"""The simulator serves the protocol's routes and faults as PROTOCOL.md writes them down."""

import base64
import hashlib
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from catalogue import Catalogue, tone_frequency  # noqa: E402


class SimulatorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "simulator.py"), "--songs", "2000", "--media-seconds", "0.5",
             "--time-limit", "120"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        cls.port = int(cls.process.stdout.readline())

    @classmethod
    def tearDownClass(cls):
        cls.process.stdin.close()
        cls.process.wait(timeout=10)
        cls.process.stdout.close()

    def request(self, method, path, values=None, token=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        body = None
        all_headers = dict(headers or {})
        if values is not None and method == "GET":
            path += "?" + urllib.parse.urlencode(values)
        elif values is not None:
            body = urllib.parse.urlencode(values)
            all_headers["Content-Type"] = "application/x-www-form-urlencoded"
        if token:
            all_headers["Authorization"] = "Bearer " + token
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def json(self, method, path, values=None, token=None, status=200):
        response, data = self.request(method, path, values, token)
        self.assertEqual(response.status, status, data)
        return json.loads(data) if data else None

    def control_json(self, method, path, value):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request(method, path, body=json.dumps(value), headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        response.read()
        connection.close()
        self.assertEqual(response.status, 200)

    def tokens(self):
        return self.json("POST", "/control/tokens", {"user_id": "1"})

    def test_sign_in_with_pkce_then_refresh_rotates_and_revoke_ends_it(self):
        client = {"client_id": "61" * 32}
        begin = self.json("POST", "/v1/auth/begin", client)
        verifier = "v" * 50
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        login = dict(client, client_token=begin["client_token"], redirect_uri="pulselocker://auth/callback",
                     response_type="code", scope="all", state="st-1", code_challenge=challenge,
                     code_challenge_method="S256")
        response, page = self.request("GET", "/v1/auth/login", login)
        self.assertEqual(response.status, 200)
        self.assertIn(b"Sign in as demo user", page)
        response, _ = self.request("POST", "/v1/auth/login", dict(login, user_id="1"))
        self.assertEqual(response.status, 302)
        target = urllib.parse.urlsplit(response.getheader("Location"))
        self.assertEqual(f"{target.scheme}://{target.netloc}{target.path}", "pulselocker://auth/callback")
        returned = dict(urllib.parse.parse_qsl(target.query))
        self.assertEqual(returned["state"], "st-1")

        exchange = dict(client, grant_type="authorization_code", code=returned["code"],
                        redirect_uri="pulselocker://auth/callback", client_token=begin["client_token"])
        self.json("POST", "/v1/auth/token", dict(exchange, code_verifier="wrong"), status=400)
        # A wrong verifier spends the code; a new sign-in gives another.
        response, _ = self.request("POST", "/v1/auth/login", dict(login, user_id="1"))
        fresh = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(response.getheader("Location")).query))
        exchange["code"] = fresh["code"]
        tokens = self.json("POST", "/v1/auth/token", dict(exchange, code_verifier=verifier))
        self.json("POST", "/v1/auth/token", dict(exchange, code_verifier=verifier), status=400)
        self.assertEqual(self.json("GET", "/v1/my/profile", token=tokens["access_token"])["first_name"], "Demo")

        refresh = {"grant_type": "refresh_token", "refresh_token": tokens["refresh_token"], **client}
        renewed = self.json("POST", "/v1/auth/token", refresh)
        self.assertNotEqual(renewed["refresh_token"], tokens["refresh_token"])
        self.json("POST", "/v1/auth/token", refresh, status=400)  # the old one was used up
        self.json("POST", "/v1/auth/revoke", {"token": renewed["refresh_token"]})
        self.json("POST", "/v1/auth/token", dict(refresh, refresh_token=renewed["refresh_token"]), status=400)

    def test_login_redirects_by_script_or_with_the_refusal(self):
        client = {"client_id": "62" * 32}
        begin = self.json("POST", "/v1/auth/begin", client)
        login = dict(client, client_token=begin["client_token"], redirect_uri="pulselocker://auth/callback",
                     response_type="code", scope="all", state="st-2", code_challenge="c" * 43,
                     code_challenge_method="S256", user_id="1")
        response, page = self.request("POST", "/v1/auth/login", dict(login, redirect="script"))
        self.assertEqual(response.status, 200)
        self.assertIn(b'window.location.href = "pulselocker://auth/callback?code=', page)
        self.assertIn(b"state=st-2", page)
        response, _ = self.request("POST", "/v1/auth/login", dict(login, deny="1"))
        returned = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(response.getheader("Location")).query))
        self.assertEqual(returned, {"error": "access_denied", "error_description": "The user refused",
                                    "state": "st-2"})

    def test_a_held_answer_waits_for_release_and_the_login_page_can_submit_itself(self):
        token = self.tokens()["access_token"]
        self.json("POST", "/control/fault", {"kind": "hold", "seconds": 30, "path": "/v1/songs/"})
        answers = []
        waiting = threading.Thread(target=lambda: answers.append(self.json("GET", "/v1/songs/1", token=token)))
        waiting.start()
        waiting.join(1.0)
        self.assertEqual(answers, [])
        self.json("POST", "/control/release")
        waiting.join(10)
        self.assertEqual(answers[0]["song_id"], 1)

        client = {"client_id": "62" * 32}
        begin = self.json("POST", "/v1/auth/begin", client)
        login = dict(client, client_token=begin["client_token"], redirect_uri="pulselocker://auth/callback",
                     response_type="code", scope="all", state="st-3", code_challenge="c" * 43,
                     code_challenge_method="S256")
        query = urllib.parse.urlencode(login)
        self.assertNotIn(b"submit();", self.request("GET", "/v1/auth/login?" + query)[1])
        self.json("POST", "/control/sign_in_at_once")
        self.assertIn(b"document.forms[0].submit();", self.request("GET", "/v1/auth/login?" + query)[1])

    def test_login_page_refuses_missing_pkce_or_foreign_redirect(self):
        for bad in ({"code_challenge_method": "plain"}, {"redirect_uri": "https://evil.example/cb"}, {"state": ""}):
            values = {"client_id": "x", "client_token": "ct", "redirect_uri": "pulselocker://auth/callback",
                      "response_type": "code", "state": "s", "code_challenge": "c", "code_challenge_method": "S256"}
            values.update(bad)
            response, _ = self.request("GET", "/v1/auth/login", values)
            self.assertEqual(response.status, 400, bad)

    def test_content_routes_page_and_change(self):
        token = self.tokens()["access_token"]
        self.json("GET", "/v1/my/profile", status=401)
        playlists = self.json("GET", "/v1/my/playlists", {"offset": 0, "limit": 100}, token)
        self.assertEqual([p["playlist"]["playlist_name"] for p in playlists["data"]], ["Warm Up", "Peak Time", "Empty"])
        peak = playlists["data"][1]["playlist"]["playlist_id"]
        first = self.json("GET", f"/v1/playlists/{peak}/songs", {"offset": 0, "limit": 100}, token)
        second = self.json("GET", f"/v1/playlists/{peak}/songs", {"offset": 100, "limit": 100}, token)
        self.assertEqual((first["count"], first["total"], second["count"]), (100, 101, 1))

        catalogue = Catalogue(1, 2000)
        word = catalogue.title(77).split()[0]
        found = self.json("GET", "/v1/search", {"type": "song", "q": f"{word} 77", "limit": 5}, token)
        self.assertEqual([s["song_id"] for s in found["data"]], [77])
        self.assertEqual(self.json("GET", "/v1/songs/77", token=token)["song_title"], catalogue.title(77))
        self.json("GET", "/v1/songs/99999", token=token, status=404)

        self.control_json("PUT", "/control/locker/1", [3, 5, 8])
        self.json("PUT", "/v1/my/locker/12", token=token)
        self.json("DELETE", "/v1/my/locker/3", token=token)
        self.json("DELETE", "/v1/my/locker/3", token=token, status=404)
        locker = self.json("GET", "/v1/my/locker", {"limit": 100}, token)
        self.assertEqual([s["song_id"] for s in locker["data"]], [5, 8, 12])

        event = {"song_id": 5, "action": "seek", "position_ms": 1500, "event_id": "e1",
                 "played_at": "2026-01-02T03:04:05.678Z"}
        self.json("POST", "/v1/events/play", event, token, status=204)
        self.json("POST", "/v1/events/play", event, token, status=204)  # resent: kept once
        self.json("POST", "/v1/events/play", {"song_id": 5, "action": "rewind", "event_id": "e2",
                                              "played_at": "2026-01-02T03:04:05.678Z"}, token, status=400)
        self.json("POST", "/v1/events/play", {"song_id": 5, "action": "play"}, token, status=400)  # undated
        events = self.json("GET", "/control/events")
        self.assertEqual([(e["event_id"], e["position_ms"], e["played_at"]) for e in events],
                         [("e1", 1500, "2026-01-02T03:04:05.678Z")])

    def test_media_tones_ranges_and_uploads(self):
        token = self.tokens()["access_token"]
        where = self.json("GET", "/v1/songs/9/media", token=token)
        address = urllib.parse.urlsplit(where["url"])
        path = f"{address.path}?{address.query}"
        response, whole = self.request("GET", path)
        self.assertEqual((response.status, len(whole)), (200, where["size"]))
        self.assertEqual(whole[:4], b"RIFF")
        # The tone's pitch follows the id: count the rising zero crossings of the left channel.
        samples = [int.from_bytes(whole[i:i + 2], "little", signed=True) for i in range(44, len(whole), 4)]
        rising = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
        self.assertAlmostEqual(rising / (len(samples) / 44100), tone_frequency(9), delta=3)

        response, part = self.request("GET", path, headers={"Range": "bytes=10-19"})
        self.assertEqual((response.status, part), (206, whole[10:20]))
        self.assertEqual(response.getheader("Content-Range"), f"bytes 10-19/{len(whole)}")
        response, _ = self.request("GET", path, headers={"Range": f"bytes={len(whole)}-"})
        self.assertEqual(response.status, 416)
        response, _ = self.request("GET", re.sub(r"sig=\w+", "sig=0", path))
        self.assertEqual(response.status, 403)
        # A range is served only while the file is the one the client's part came from.
        etag = self.request("GET", path)[0].getheader("ETag")
        self.assertTrue(etag)
        response, part = self.request("GET", path, headers={"Range": "bytes=10-19", "If-Range": etag})
        self.assertEqual((response.status, part), (206, whole[10:20]))
        response, part = self.request("GET", path, headers={"Range": "bytes=10-19", "If-Range": '"other"'})
        self.assertEqual((response.status, part), (200, whole))
        # A drop that changes the file: the next answer has other bytes and another validator.
        self.json("POST", "/control/fault", {"kind": "drop", "after": 100, "path": "/media/", "change": 1})
        with self.assertRaises(http.client.IncompleteRead):
            self.request("GET", path)
        response, changed = self.request("GET", path, headers={"Range": "bytes=100-", "If-Range": etag})
        self.assertEqual((response.status, len(changed)), (200, len(whole)))
        self.assertNotEqual(changed, whole)
        self.assertNotEqual(response.getheader("ETag"), etag)

        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("PUT", "/control/media/9.mp3", body=b"ID3fake")
        connection.getresponse().read()
        where = self.json("GET", "/v1/songs/9/media", token=token)
        self.assertEqual((where["format"], where["size"]), ("mp3", 7))
        address = urllib.parse.urlsplit(where["url"])
        self.assertEqual(self.request("GET", f"{address.path}?{address.query}")[1], b"ID3fake")

    def test_faults_and_request_log(self):
        token = self.tokens()["access_token"]
        self.json("DELETE", "/control/log")
        self.json("POST", "/control/fault", {"kind": "status", "status": 503, "path": "/v1/songs/"})
        self.json("GET", "/v1/songs/1", token=token, status=503)
        self.json("GET", "/v1/songs/1", token=token)
        self.json("POST", "/control/fault", {"kind": "drop", "after": 5, "path": "/v1/songs/"})
        with self.assertRaises(http.client.IncompleteRead):
            self.request("GET", "/v1/songs/1", token=token)
        self.json("POST", "/control/fault", {"kind": "stall", "seconds": 3, "path": "/v1/songs/"})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=0.5)
        connection.request("GET", "/v1/songs/1", headers={"Authorization": "Bearer " + token})
        with self.assertRaises(TimeoutError):
            connection.getresponse()
        connection.close()
        self.json("POST", "/control/fault", {"kind": "delay", "seconds": 1, "path": "/v1/songs/"})
        start = time.monotonic()
        self.assertEqual(self.json("GET", "/v1/songs/1", token=token)["song_id"], 1)
        self.assertGreaterEqual(time.monotonic() - start, 1.0)
        self.json("POST", "/control/fault", {"kind": "status", "status": 429, "retry_after": 2, "path": "/v1/songs/"})
        response, _ = self.request("GET", "/v1/songs/1", token=token)
        self.assertEqual((response.status, response.getheader("Retry-After")), (429, "2"))
        self.json("POST", "/control/fault", {"kind": "expire", "path": "/v1/my/"})
        self.assertEqual(self.json("GET", "/v1/my/profile", token=token, status=401)["error"], "token_expired")
        self.json("POST", "/control/fault", {"kind": "bogus"}, status=400)
        self.json("POST", "/v1/auth/token", {"grant_type": "refresh_token", "refresh_token": "secret-value"},
                  status=400)
        log = self.json("GET", "/control/log")
        self.assertEqual([e["path"] for e in log][:2], ["/v1/songs/1", "/v1/songs/1"])
        self.assertEqual(log[-1]["params"]["refresh_token"], "***")
        self.assertNotIn("secret-value", json.dumps(log))

    def test_a_trickling_answer_sends_its_rate_each_second(self):
        token = self.tokens()["access_token"]
        where = self.json("GET", "/v1/songs/4/media", token=token)
        address = urllib.parse.urlsplit(where["url"])
        self.json("POST", "/control/fault", {"kind": "trickle", "rate": 3, "path": "/media/4."})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("GET", f"{address.path}?{address.query}")
        response = connection.getresponse()
        self.assertEqual((response.status, int(response.getheader("Content-Length"))), (200, where["size"]))
        self.assertEqual(len(response.read(3)), 3)
        start = time.monotonic()
        self.assertEqual(len(response.read(3)), 3)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        connection.close()

    def test_a_cut_answer_ends_short_in_each_framing(self):
        token = self.tokens()["access_token"]
        whole = self.request("GET", "/v1/songs/4", token=token)[1]
        for framing in ("close", "chunked", "length"):
            with self.subTest(framing=framing):
                self.json("POST", "/control/fault", {"kind": "cut", "after": 20, "framing": framing,
                                                     "path": "/v1/songs/4"})
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                sock.sendall(f"GET /v1/songs/4 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n\r\n"
                             .encode())
                raw = b""
                while chunk := sock.recv(65536):
                    raw += chunk
                sock.close()
                head, _, body = raw.partition(b"\r\n\r\n")
                self.assertEqual(b"Content-Length" in head, framing == "length", head)
                self.assertEqual(b"chunked" in head, framing == "chunked", head)
                self.assertIn(whole[:20], body)
                self.assertFalse(body.endswith(b"0\r\n\r\n"))

    def test_a_whole_answer_trickles_its_head_too_and_user_two_signs_in_at_once(self):
        token = self.tokens()["access_token"]
        self.json("POST", "/control/fault", {"kind": "trickle", "rate": 40, "every": 0.3, "whole": 1,
                                             "path": "/v1/songs/4"})
        start = time.monotonic()
        response, data = self.request("GET", "/v1/songs/4", token=token)
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(data)["song_id"], 4)
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        self.json("POST", "/control/sign_in_at_once", {"user_id": "2"})
        client = {"client_id": "63" * 32}
        begin = self.json("POST", "/v1/auth/begin", client)
        login = dict(client, client_token=begin["client_token"], redirect_uri="pulselocker://auth/callback",
                     response_type="code", scope="all", state="st-4", code_challenge="c" * 43,
                     code_challenge_method="S256")
        page = self.request("GET", "/v1/auth/login?" + urllib.parse.urlencode(login))[1]
        self.assertIn(b"name='user_id' value='2'", page)

    def test_a_silent_answer_stops_after_its_bytes_on_an_open_connection(self):
        token = self.tokens()["access_token"]
        where = self.json("GET", "/v1/songs/4/media", token=token)
        address = urllib.parse.urlsplit(where["url"])
        self.json("POST", "/control/fault", {"kind": "silent", "after": 10, "seconds": 2, "path": "/media/4."})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=0.5)
        connection.request("GET", f"{address.path}?{address.query}")
        response = connection.getresponse()
        self.assertEqual(len(response.read(10)), 10)
        with self.assertRaises(TimeoutError):
            response.read(1)
        connection.close()

    def test_a_restart_with_a_tokens_file_keeps_the_sign_ins_and_faults_are_armed_from_the_start(self):
        with tempfile.TemporaryDirectory() as folder:
            kept = os.path.join(folder, "tokens.json")

            def start():
                process = subprocess.Popen(
                    [sys.executable, os.path.join(HERE, "simulator.py"), "--songs", "10", "--media-seconds", "0.1",
                     "--time-limit", "60", "--tokens-file", kept, "--fault", "kind=status&status=503&path=/v1/songs/"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                return process, int(process.stdout.readline())

            def stop(process):
                process.stdin.close()
                process.wait(timeout=10)
                process.stdout.close()

            first, port = start()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("POST", "/control/tokens", body="user_id=1",
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            tokens = json.loads(connection.getresponse().read())
            connection.close()
            stop(first)
            self.assertEqual(os.stat(kept).st_mode & 0o077, 0)  # it holds secrets
            second, port = start()
            try:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                connection.request("GET", "/v1/my/profile",
                                   headers={"Authorization": "Bearer " + tokens["access_token"]})
                response = connection.getresponse()
                self.assertEqual((response.status, json.loads(response.read())["user_id"]), (200, 1))
                # Armed from its start.
                connection.request("GET", "/v1/songs/1", headers={"Authorization": "Bearer " + tokens["access_token"]})
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, 503)
                connection.close()
            finally:
                stop(second)

    def test_large_catalogue_indexes_quickly(self):
        start = time.monotonic()
        catalogue = Catalogue(7, 100_000)
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertEqual(catalogue.song(100_000)["song_id"], 100_000)
        self.assertEqual(catalogue.song(5), Catalogue(7, 100_000).song(5))  # the seed fixes everything
        self.assertEqual(catalogue.song(5)["release"]["album_art"], {})


if __name__ == "__main__":
    unittest.main()
