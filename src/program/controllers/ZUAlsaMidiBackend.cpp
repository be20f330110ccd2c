// The MIDI backend over the ALSA sequencer: one client "tavolix" with an input and an
// output port, a reader thread (the MIDI driver's thread) and the system announce port
// for setup changes.

#include "base/common/ZUThread.h"
#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Client 128 with port 1 packs to 0x8001: the port fills the low eight bits and the client those
// above, which is how clientOf and portOf take the pair apart.
uint32_t endpointOf(int client, int port) {
    return (uint32_t(client) << 8) | uint32_t(port & 0xFF);
}
int clientOf(uint32_t endpoint) {
    return int(endpoint >> 8);
}
int portOf(uint32_t endpoint) {
    return int(endpoint & 0xFF);
}

// The reader thread takes events in and passes them to the inputs under mutex_, the lock under
// which callers list, connect and send. Until open() succeeds seq_ is null, and those calls return
// without touching the sequencer.
class AlsaMidiBackend final : public ZUMidiBackend {
public:
    ~AlsaMidiBackend() override { close(); }

    bool open(const char* clientName, ZUMidiPorts& ports, std::string& error) override {
        if (seq_) return true;
        ports_ = &ports;
        snd_seq_t* seq = nullptr;
        // Non-blocking mode lets the drain in readLoop end with an error once no event is left; a
        // blocking read would sit there holding mutex_.
        int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (rc < 0) {
            error = std::string("ALSA sequencer: ") + snd_strerror(rc);
            return false;
        }
        snd_seq_set_client_name(seq, clientName);
        const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
        inPort_ = snd_seq_create_simple_port(seq, "InPort", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
        outPort_ = snd_seq_create_simple_port(seq, "OutPort", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
        // On failure freeCodecs copes with a codec that was not made, closing the client drops its
        // ports, and seq_ stays null so that open() can be tried again.
        if (inPort_ < 0 || outPort_ < 0 || snd_midi_event_new(256, &decoder_) < 0 ||
            snd_midi_event_new(256, &encoder_) < 0) {
            error = "ALSA sequencer: the ports cannot be created";
            freeCodecs();
            snd_seq_close(seq);
            return false;
        }
        // Turns running status off in the decoder: each decoded message carries its own status
        // byte, which CZUMidiIn::readPacket reads from the first byte.
        snd_midi_event_no_status(decoder_, 1);
        // Port starts, exits and changes now arrive at the input port as ordinary events;
        // handleEvent tells them apart by their system source.
        snd_seq_connect_from(seq, inPort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        seq_ = seq;
        ownClient_ = snd_seq_client_id(seq);
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        stop_ = false;
        // Started last, because the reader uses seq_, ownClient_, wakeFd_ and the decoder without
        // waiting for them.
        reader_ = std::thread([this] { readLoop(); });
        return true;
    }

    // Stops the reader before freeing what it uses. The join must come before the lock: the reader
    // takes mutex_ for its drain, so joining with it held could deadlock.
    void close() override {
        if (!seq_) return;
        stop_ = true;
        uint64_t one = 1;
        // The write ends the reader's poll at once. Without an event descriptor the reader still
        // sees stop_ when its 500 ms wait runs out.
        if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof(one)) < 0) {
        }
        if (reader_.joinable()) reader_.join();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        freeCodecs();
        snd_seq_close(seq_);
        seq_ = nullptr;
        if (wakeFd_ >= 0) ::close(wakeFd_);
        wakeFd_ = -1;
        inputs_.clear();
    }

    bool isOpen() const override { return seq_ != nullptr; }

    void listEndpoints(std::vector<ZUMidiEndpointInfo>& sources,
                       std::vector<ZUMidiEndpointInfo>& destinations) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!seq_) return;
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // Client -1 starts the query before the first client, as port -1 below does for each
        // client's ports.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            if (id == SND_SEQ_CLIENT_SYSTEM || id == ownClient_) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                ZUMidiEndpointInfo info;
                info.endpoint = endpointOf(id, snd_seq_port_info_get_port(port));
                info.displayName = snd_seq_port_info_get_name(port);
                info.deviceName = snd_seq_client_info_get_name(client);
                info.card = snd_seq_client_info_get_card(client);
                // A port must allow both the transfer and subscriptions to it, so one with the
                // read bit alone is not listed. A port that passes both tests goes into both
                // lists.
                const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                if ((caps & readable) == readable) sources.push_back(info);
                if ((caps & writable) == writable) destinations.push_back(info);
            }
        }
    }

    bool connectSource(uint32_t endpoint, CZUMidiIn* input) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!seq_) return false;
        // This entry, not the subscription, routes packets to the input. It goes in first so that
        // an early event finds it, and it stays until disconnectSource even when the call below
        // fails.
        inputs_.emplace_back(endpoint, input);
        return snd_seq_connect_from(seq_, inPort_, clientOf(endpoint), portOf(endpoint)) >= 0;
    }

    void disconnectSource(uint32_t endpoint, CZUMidiIn* input) override {
        // The reader walks inputs_ under this lock, so a call from another thread waits for a
        // running drain, and the input gets no packet after it returns.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!seq_) return;
        std::erase(inputs_, std::make_pair(endpoint, input));
        for (const auto& entry : inputs_)
            if (entry.first == endpoint) return;  // another input still listens
        snd_seq_disconnect_from(seq_, inPort_, clientOf(endpoint), portOf(endpoint));
    }

    void send(uint32_t endpoint, const unsigned char* bytes, int length) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!seq_ || length <= 0) return;
        snd_seq_event_t ev;
        // SysEx skips the encoder and its 256-byte buffer: the event points at the caller's bytes,
        // which are read before the direct output returns.
        if (bytes[0] == 0xF0) {
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_sysex(&ev, unsigned(length), const_cast<unsigned char*>(bytes));
            output(ev, endpoint);
            return;
        }
        // Drops a partial message or running status left by an earlier send, which would otherwise
        // mix with these bytes.
        snd_midi_event_reset_encode(encoder_);
        long done = 0;
        while (done < length) {
            snd_seq_ev_clear(&ev);
            // The encoder stops after each complete event. For 90 3C 64 80 3C 00 the first round
            // uses three bytes and sends a note-on, the second sends the note-off; an incomplete
            // tail leaves the type at NONE and is not sent.
            long used = snd_midi_event_encode(encoder_, bytes + done, length - done, &ev);
            if (used <= 0) return;
            done += used;
            if (ev.type != SND_SEQ_EVENT_NONE) output(ev, endpoint);
        }
    }

private:
    void output(snd_seq_event_t& ev, uint32_t endpoint) {
        snd_seq_ev_set_source(&ev, outPort_);
        snd_seq_ev_set_dest(&ev, clientOf(endpoint), portOf(endpoint));
        // Direct events bypass the queues, and the call below bypasses the output buffer, so
        // nothing has to be drained afterwards.
        snd_seq_ev_set_direct(&ev);
        snd_seq_event_output_direct(seq_, &ev);
    }

    void freeCodecs() {
        if (decoder_) snd_midi_event_free(decoder_);
        if (encoder_) snd_midi_event_free(encoder_);
        // Nulling both makes a repeated call harmless and lets a later open() start afresh.
        decoder_ = encoder_ = nullptr;
    }

    void readLoop() {
        setThreadName("MIDI driver");
        // Slot 0 is the wake descriptor; the sequencer's own descriptors follow from slot 1.
        std::vector<pollfd> fds(size_t(snd_seq_poll_descriptors_count(seq_, POLLIN)) + 1);
        snd_seq_poll_descriptors(seq_, fds.data() + 1, unsigned(fds.size() - 1), POLLIN);
        fds[0] = pollfd{wakeFd_, POLLIN, 0};
        while (!stop_) {
            // The wait holds no lock, so senders are not kept waiting while no input arrives.
            if (poll(fds.data(), nfds_t(fds.size()), 500) < 0) continue;
            if (stop_) break;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            snd_seq_event_t* ev = nullptr;
            while (snd_seq_event_input(seq_, &ev) >= 0 && ev)
                handleEvent(*ev);
        }
    }

    // Runs on the reader thread with mutex_ held, so the callbacks reached from here delay senders
    // on other threads for as long as they take.
    void handleEvent(const snd_seq_event_t& ev) {
        if (ev.source.client == SND_SEQ_CLIENT_SYSTEM) {
            handleAnnounce(ev);
            return;
        }
        unsigned char buffer[256];
        ZUMidiPacket packet;
        if (ev.type == SND_SEQ_EVENT_SYSEX) {
            // Points into the library's input buffer, valid until the next event is read, so the
            // inputs must use or copy the bytes before returning. A long SysEx may come in several
            // events, which CZUMidiIn joins.
            packet.data = static_cast<const unsigned char*>(ev.data.ext.ptr);
            packet.length = int(ev.data.ext.len);
        } else {
            long n = snd_midi_event_decode(decoder_, buffer, sizeof(buffer), &ev);
            // Events with no MIDI byte form, such as subscription notices, end here.
            if (n <= 0) return;
            packet.data = buffer;
            packet.length = int(n);
        }
        const uint32_t endpoint = endpointOf(ev.source.client, ev.source.port);
        for (const auto& [ep, input] : inputs_)
            if (ep == endpoint) MIDIReadHandler(&packet, 1, input);
    }

    void handleAnnounce(const snd_seq_event_t& ev) {
        const snd_seq_addr_t& addr = ev.data.addr;
        // The program's own ports raise announcements too, and these must not look like a device
        // change.
        if (addr.client == ownClient_) return;
        switch (ev.type) {
            case SND_SEQ_EVENT_PORT_START:
                ports_->notice(ZUMidiNotice::ObjectAdded, portType(addr));
                ports_->notice(ZUMidiNotice::SetupChanged, ZUMidiObjectType::None);
                break;
            case SND_SEQ_EVENT_PORT_EXIT:
                // The port is already gone and its capabilities cannot be asked for, hence no type
                // here, unlike at a port start.
                ports_->notice(ZUMidiNotice::ObjectRemoved, ZUMidiObjectType::None);
                ports_->notice(ZUMidiNotice::SetupChanged, ZUMidiObjectType::None);
                break;
            case SND_SEQ_EVENT_PORT_CHANGE:
                ports_->notice(ZUMidiNotice::PropertyChanged, ZUMidiObjectType::None);
                break;
            default:
                break;
        }
    }

    ZUMidiObjectType portType(const snd_seq_addr_t& addr) {
        snd_seq_port_info_t* port;
        snd_seq_port_info_alloca(&port);
        if (snd_seq_get_any_port_info(seq_, addr.client, addr.port, port) < 0) return ZUMidiObjectType::None;
        const unsigned caps = snd_seq_port_info_get_capability(port);
        // A port that can be read counts as a source even when it can also be written. The result
        // is None if the port vanished before the query.
        return (caps & SND_SEQ_PORT_CAP_READ) ? ZUMidiObjectType::Source : ZUMidiObjectType::Destination;
    }

    // Being recursive, it lets a callback that runs inside the reader's drain call send() on the
    // same thread without deadlock.
    std::recursive_mutex mutex_;  // every sequencer call but the wait for input
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int inPort_ = -1;
    int outPort_ = -1;
    int ownClient_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    // Borrowed pointers: a CZUMidiIn takes itself out in its destructor. One endpoint may appear
    // several times, once for each input listening to it.
    std::vector<std::pair<uint32_t, CZUMidiIn*>> inputs_;
    ZUMidiPorts* ports_ = nullptr;  // set before the reader starts
};

}  // namespace

std::unique_ptr<ZUMidiBackend> createAlsaMidiBackend() {
    return std::make_unique<AlsaMidiBackend>();
}
