// Each video channel's send and receive pipelines, and the host's windows they draw into.
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>
#include <strings.h>

#include <cstring>

#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/rtp_packet.h"
#include "engine/video_internal.h"

namespace qx::engine {

bool PackedI420(GstSample* sample, std::vector<uint8_t>* out, int* width, int* height) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return false;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return false;
  int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
  // Chroma planes round up for odd sizes: a 5x3 frame takes 15 bytes of luma and 3x2 bytes for
  // each of U and V, 27 in all. The loop below uses the same rounding, so it fills the buffer
  // exactly.
  out->resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
  uint8_t* dst = out->data();
  for (int plane = 0; plane < 3; ++plane) {
    int pw = plane ? (w + 1) / 2 : w, ph = plane ? (h + 1) / 2 : h;
    const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    // GStreamer may pad each row up to the plane's stride, so rows are copied one at a time: the
    // source steps by stride, the destination only by the visible width.
    for (int y = 0; y < ph; ++y, dst += pw) memcpy(dst, src + static_cast<size_t>(y) * stride, pw);
  }
  gst_video_frame_unmap(&frame);
  *width = w;
  *height = h;
  return true;
}

// A negative id is turned down before the cast, which would otherwise make it a huge window
// number.
int CheckWindow(intptr_t view) {
  if (view == 0 || DisplayName().empty()) return kEngineOk;
  return view > 0 && WindowExists(static_cast<unsigned long>(view)) ? kEngineOk : kEngineNoWindow;
}

// `*out` is emptied first and set only after the pipeline has started, so a caller that gets an
// error holds no half-built line. An empty line with kEngineOk is a normal result, which
// PushToWindow accepts.
int StartWindowLine(intptr_t view, std::shared_ptr<WindowLine>* out) {
  out->reset();
  if (view == 0 || DisplayName().empty()) return kEngineOk;
  // Checked first: ximagesink handed an id that names no window would raise an X error on a
  // display of its own.
  if (CheckWindow(view) != kEngineOk) return kEngineNoWindow;
  if (!HaveElements({"ximagesink"})) return kEngineMediaFailed;
  auto window = std::make_shared<WindowLine>(static_cast<unsigned long>(view));
  // The short leaky queue drops the oldest waiting frame when drawing falls behind, and sync=false
  // draws each frame as it comes, so a slow display costs frames but not delay.
  bool ok = window->line().Start("appsrc name=src is-live=true do-timestamp=true format=time max-buffers=2 "
                        "leaky-type=downstream ! videoconvert ! videoscale ! ximagesink name=window "
                        "sync=false force-aspect-ratio=true",
                        nullptr, "video window", [view](GstLine& l) {
                          // Without a handle ximagesink would open a window of its own. Find hands
                          // back a reference, which is released here.
                          if (GstElement* sink = l.Find("window")) {
                            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink),
                                                                static_cast<guintptr>(view));
                            gst_object_unref(sink);
                          }
                        });
  if (!ok) return kEngineMediaFailed;
  *out = std::move(window);
  return kEngineOk;
}

// An empty line counts as success: there is nothing to draw, and false is kept for a window that
// has gone, on which the receive callback ends the view.
bool PushToWindow(const std::shared_ptr<WindowLine>& window, GstSample* sample) {
  if (!window) return true;
  if (window->gone()) return false;
  window->line().PushSample(sample);
  return true;
}

namespace {

// Hands every encoded frame passing the pad of element `name` to the channel's video data
// callback.
void TapEncodedFrames(GstLine& line, const char* name, const char* pad_name, std::weak_ptr<Channel> weak) {
  GstElement* element = line.Find(name);
  if (!element) return;
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  // The encoder's pad carries what we send, the depayloader's what we received.
  auto probe = [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
    // The probe's data holds a weak reference, so the pipeline does not keep its channel alive.
    // Once the channel has gone, buffers simply pass on.
    auto c = ChannelRef::Get(data);
    if (!c) return GST_PAD_PROBE_OK;
    GstElement* parent = gst_pad_get_parent_element(pad);
    gchar* parent_name = parent ? gst_element_get_name(parent) : nullptr;
    // The element's name gives the direction: the send pipeline calls its encoder "enc", while the
    // receive pipeline is tapped at "depay".
    bool sent = parent_name && strcmp(parent_name, "enc") == 0;
    g_free(parent_name);
    if (parent) gst_object_unref(parent);
    QXMediaVideoDataCallback cb;
    int w, h;
    {
      // Callback and sizes are copied under mu and the host is called after it is released, so a
      // callback that calls back into this channel does not deadlock. Sent frames report the
      // configured size, received ones the size of the last decoded picture.
      std::lock_guard<std::mutex> lock(c->mu);
      cb = c->on_video_data;
      w = sent ? c->vsend.width : c->frame_width;
      h = sent ? c->vsend.height : c->frame_height;
    }
    GstMapInfo map;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // The bytes are the mapped buffer itself, so the pointer given to the host is valid only until
    // the callback returns.
    if (cb && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      cb(c->id, map.data, static_cast<int>(map.size), w, h, sent);
      gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
  };
  // The probe owns the ChannelRef made here. GStreamer calls Free when the probe is removed, so
  // nothing else may release it.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, ChannelRef::Make(std::move(weak)),
                    ChannelRef::Free);
  gst_object_unref(pad);
  gst_object_unref(element);
}

// Asks the party for a key frame (RFC 4585 picture loss indication); the caller holds mu.
void SendPliLocked(Channel& c) {
  std::vector<uint8_t> packet;
  // The report goes first because a compound RTCP packet has to start with one. The PLI after it
  // names the party's SSRC, or 0 while no stream has come in.
  WriteRtcpReport(&packet, c.local_ssrc, nullptr, nullptr);
  WriteRtcpPli(&packet, c.local_ssrc, c.rx.started ? c.rx.ssrc : 0);
  c.SendRtcpLocked(&packet);
}

}  // namespace

// Asks our own encoder for a key frame, unlike SendPliLocked, which asks the party. The event
// enters at the appsink's sink pad and travels upstream through the payloader to the encoder. With
// no time given it applies as soon as possible, and TRUE asks for the stream headers too. Without
// a running line nothing happens.
void ForceKeyFrame(const std::shared_ptr<GstLine>& line) {
  if (!line || !line->sink()) return;
  GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(line->sink()), "sink");
  gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(pad);
}

// Takes raw frames for the channel. They go both to the encoder and to the recording of sent
// frames, so that recording gets pictures only while the channel is sending.
void FeedVideoFrame(int channel_id, GstSample* sample) {
  auto c = VideoChannel(channel_id);
  if (!c) return;
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    if (!c->sending) return;
    // The shared pointer keeps the line alive through the push below, even when StopVideoSend
    // takes it out of the channel meanwhile.
    line = c->send_line;
  }
  if (line) line->PushSample(sample);
  RecordFrame(channel_id, 1, sample);
}

// Builds the pipeline anew from the stored settings, so it serves as start and as restart. The old
// line is stopped first, the settings are copied under mu, and the new line is published only once
// it runs. After a failure the channel is therefore left not sending.
int StartVideoSend(const std::shared_ptr<Channel>& channel) {
  StopVideoSend(channel);
  QXVideoCodec codec;
  int scale;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_vsend) return kEngineBadArgument;
    codec = channel->vsend;
    scale = channel->scale_type;
  }
  // In kb/s, 600 when the host gives no rate. x264enc takes kb/s as it is, but vp8enc takes bit/s,
  // hence the factor of 1000 below: 600 becomes 600000.
  int kbps = codec.startBitrate > 0 ? codec.startBitrate : 600;
  std::string pt = std::to_string(codec.pltype);
  std::string description =
      "appsrc name=src is-live=true do-timestamp=true format=time max-buffers=3 "
      "leaky-type=downstream ! videoconvert";
  // Only scale type 1 forces the codec's size. With another type, or without a full size, frames
  // are encoded at the size they come in.
  if (scale == 1 && codec.width > 0 && codec.height > 0)
    description += " ! videoscale ! video/x-raw,width=" + std::to_string(codec.width) +
                   ",height=" + std::to_string(codec.height);
  // Either the type or the name selects H.264, and whatever else is configured is sent as VP8. The
  // receive side decides by the same test.
  if (codec.codecType == kQXVideoCodecH264 || strcasecmp(codec.plname, "H264") == 0) {
    // Key frames come at most 300 frames apart, so a receiver that joins or loses data relies on
    // asking for one. config-interval=-1 repeats SPS and PPS with every IDR frame, so that such a
    // key frame can be decoded by itself. The mtu of 1200 leaves room for headers below a usual
    // 1500-byte link.
    description += " ! x264enc name=enc tune=zerolatency speed-preset=ultrafast threads=2 "
                   "key-int-max=300 bitrate=" + std::to_string(kbps) +
                   " ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=" + pt +
                   " mtu=1200 config-interval=-1 aggregate-mode=zero-latency";
  } else {
    description += " ! vp8enc name=enc deadline=1 cpu-used=16 threads=2 end-usage=cbr "
                   "lag-in-frames=0 error-resilient=default keyframe-max-dist=300 target-bitrate=" +
                   std::to_string(kbps * 1000) + " ! rtpvp8pay pt=" + pt +
                   " mtu=1200 picture-id-mode=15-bit";
  }
  description += " ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  // The channel owns the line and the line owns its callbacks. A strong pointer in them would
  // close a cycle, and neither would be freed.
  std::weak_ptr<Channel> weak = channel;
  if (!line->Start(description, SendEachSample(weak), "video send",
                   [weak](GstLine& l) { TapEncodedFrames(l, "enc", "src", weak); }))
    return kEngineMediaFailed;
  std::lock_guard<std::mutex> lock(channel->mu);
  channel->send_line = line;
  channel->sending = true;
  return kEngineOk;
}

// Clears the flag and takes the line under mu, but stops it after release: the pipeline's threads
// take mu in the frame tap, so stopping while holding it could wait for a thread that is waiting
// for us. Calling it when nothing runs does no harm, which the start relies on.
void StopVideoSend(const std::shared_ptr<Channel>& channel) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->sending = false;
    line = std::move(channel->send_line);
  }
  if (line) line->Stop();
}

// Same order as StartVideoSend: stop, copy the settings, build without mu, publish. Each setting
// is read only here, so a later change to the codec, nack or shield_mosaic needs a restart to take
// effect.
int StartVideoReceive(const std::shared_ptr<Channel>& channel) {
  StopVideoReceive(channel);
  QXVideoCodec codec;
  bool nack, shield;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->have_vrecv && !channel->have_vsend) return kEngineBadArgument;
    // A host that set only a send codec receives with that one, so a symmetric call needs one
    // setting.
    codec = channel->have_vrecv ? channel->vrecv : channel->vsend;
    nack = channel->nack;
    shield = channel->shield_mosaic;
  }
  // The mosaic shield holds pictures back after a loss until the next key frame, so that no
  // broken picture shows; without it the decoder shows what it can.
  std::string wait = shield ? "true" : "false";
  bool h264 = codec.codecType == kQXVideoCodecH264 || strcasecmp(codec.plname, "H264") == 0;
  // Bare packets do not say what they carry, so the caps on appsrc tell the jitter buffer and
  // depayloader the codec, payload type and 90 kHz clock. The jitter buffer holds packets for 200
  // ms, which is the time a retransmission has to arrive in. The closing filter fixes I420, the
  // layout that PackedI420 copies.
  std::string description =
      "appsrc name=src is-live=true do-timestamp=true format=time caps=\"application/x-rtp,"
      "media=video,clock-rate=90000,encoding-name=" + std::string(h264 ? "H264" : "VP8") +
      ",payload=" + std::to_string(codec.pltype) + "\" ! rtpjitterbuffer name=jb latency=200" +
      (nack ? " do-retransmission=true rtx-max-retries=3" : "") + " ! " +
      (h264 ? "rtph264depay name=depay request-keyframe=true wait-for-keyframe=" + wait +
                  " ! h264parse ! avdec_h264"
            : "rtpvp8depay name=depay request-keyframe=true wait-for-keyframe=" + wait + " ! vp8dec") +
      " ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false";
  auto line = std::make_shared<GstLine>();
  std::weak_ptr<Channel> weak = channel;
  int id = channel->id;
  if (!line->Start(description, [weak, id](GstSample* sample) {
        auto c = weak.lock();
        if (!c) return;
        std::vector<uint8_t> frame;
        int w = 0, h = 0;
        if (!PackedI420(sample, &frame, &w, &h)) return;
        QXMediaRenderSizeCallback size_cb = nullptr;
        QXMediaI420FrameCallback frame_cb;
        std::shared_ptr<WindowLine> window;
        {
          // One critical section updates the channel's picture state and picks up what to call.
          // Drawing, recording and callbacks follow without mu, so they hold up no other user of
          // the channel.
          std::lock_guard<std::mutex> lock(c->mu);
          window = c->window;
          ++c->rendered_frames;
          // The size callback is due only when the size differs from the previous picture, so the
          // comparison must come before the two assignments below.
          if ((w != c->frame_width || h != c->frame_height) && c->rendering) size_cb = c->on_render_size;
          c->frame_width = w;
          c->frame_height = h;
          frame_cb = c->on_i420;
          c->last_frame = frame;
          c->last_frame_w = w;
          c->last_frame_h = h;
        }
        RecordFrame(id, 0, sample);
        if (!PushToWindow(window, sample)) {
          // The host's window went while drawn into: the view ends, told as a picture of no size.
          QXMediaRenderSizeCallback ended = nullptr;
          {
            std::lock_guard<std::mutex> lock(c->mu);
            // mu was free while drawing, so the host may have set another window since. Only the
            // window that failed is dropped, and a new one stays.
            if (c->window == window) {
              c->window.reset();
              if (c->rendering) ended = c->on_render_size;
            }
          }
          if (ended) ended(id, 0, 0);
        }
        // The size is told before the first frame that has it, so the host can prepare its
        // surface. The frame's last two arguments are the row strides of the packed planes: for a
        // width of 641 they are 641 and 321.
        if (size_cb) size_cb(id, w, h);
        if (frame_cb)
          frame_cb(id, frame.data(), static_cast<int>(frame.size()), w, h, w, (w + 1) / 2);
      }, "video receive", [weak](GstLine& l) {
        TapEncodedFrames(l, "depay", "src", weak);
        // Requests of the jitter buffer (retransmission) and of the depayloader (key frame) travel
        // upstream to our appsrc: they become RTCP NACK and PLI.
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(l.src()), "src");
        // Both requests are dropped at this pad once they are turned into RTCP, and other upstream
        // events go on to appsrc.
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
              GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
              auto c = ChannelRef::Get(data);
              if (!c) return GST_PAD_PROBE_OK;
              if (gst_event_has_name(event, "GstRTPRetransmissionRequest")) {
                guint seqnum = 0;
                gst_structure_get_uint(gst_event_get_structure(event), "seqnum", &seqnum);
                {
                  std::lock_guard<std::mutex> lock(c->mu);
                  // Only queued here, since this runs on a pipeline thread. RTP sequence numbers
                  // have 16 bits, hence the narrowing.
                  c->pending_nack.push_back(static_cast<uint16_t>(seqnum));
                }
                Engine::Get().Wake();  // asked for now, not at the next timer round
                return GST_PAD_PROBE_DROP;
              }
              if (gst_video_event_is_force_key_unit(event)) {
                std::lock_guard<std::mutex> lock(c->mu);
                // A PLI needs a stream to complain about and an address to send it to. Before both
                // exist the request is dropped without a trace.
                if (c->rx.started && c->dest_len[0]) SendPliLocked(*c);
                return GST_PAD_PROBE_DROP;
              }
              return GST_PAD_PROBE_OK;
            },
            ChannelRef::Make(weak), ChannelRef::Free);
        gst_object_unref(pad);
      }))
    return kEngineMediaFailed;
  std::lock_guard<std::mutex> lock(channel->mu);
  channel->recv_line = line;
  channel->receiving = true;
  // Counts as if a packet had just come, so that the time since the last one is not measured from
  // an earlier run.
  channel->last_rx_us = NowUs();
  return kEngineOk;
}

// Stops the line outside mu for the same reason as StopVideoSend: the frame callback and the event
// probe both lock it.
void StopVideoReceive(const std::shared_ptr<Channel>& channel) {
  std::shared_ptr<GstLine> line;
  {
    std::lock_guard<std::mutex> lock(channel->mu);
    channel->receiving = false;
    line = std::move(channel->recv_line);
  }
  if (line) line->Stop();
}

}  // namespace qx::engine

using namespace qx::engine;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Video codecs and streams

int QXMedia_set_send_codec_video(int channel, const QXVideoCodec* codec) {
  // An RTP payload type has seven bits, so 127 is the highest.
  if (!codec || codec->pltype < 0 || codec->pltype > 127) return kEngineBadArgument;
  return ChangeAndRestart(VideoChannel(channel), [&](Channel& c) {
    c.vsend = *codec;
    // The host's name may fill the whole array, and strcasecmp reads it to its end later, so the
    // last byte is forced to zero.
    c.vsend.plname[sizeof c.vsend.plname - 1] = '\0';
    c.have_vsend = true;
    // A codec reaches a pipeline only when it is built, so a channel that is sending has to be
    // started again, while an idle one just keeps the setting.
    return c.sending;
  }, [](const std::shared_ptr<Channel>& c) { return StartVideoSend(c); });
}

int QXMedia_get_send_codec_video(int channel, QXVideoCodec* codec) {
  if (!codec) return kEngineBadArgument;
  return WithChannel(VideoChannel(channel), [&](Channel& c) { *codec = c.have_vsend ? c.vsend : QXVideoCodec{}; });
}

int QXMedia_set_receive_codec_video(int channel, const QXVideoCodec* codec) {
  if (!codec || codec->pltype < 0 || codec->pltype > 127) return kEngineBadArgument;
  return ChangeAndRestart(VideoChannel(channel), [&](Channel& c) {
    c.vrecv = *codec;
    c.vrecv.plname[sizeof c.vrecv.plname - 1] = '\0';
    c.have_vrecv = true;
    return c.receiving;
  }, [](const std::shared_ptr<Channel>& c) { return StartVideoReceive(c); });
}

int QXMedia_video_start_receive(int channel) {
  auto c = VideoChannel(channel);
  return UnderControl(c, [&] { return StartVideoReceive(c); });
}
int QXMedia_video_stop_receive(int channel) {
  auto c = VideoChannel(channel);
  return UnderControl(c, [&] {
    StopVideoReceive(c);
    return kEngineOk;
  });
}
int QXMedia_video_start_send(int channel) {
  auto c = VideoChannel(channel);
  return UnderControl(c, [&] { return StartVideoSend(c); });
}
int QXMedia_video_stop_send(int channel) {
  auto c = VideoChannel(channel);
  return UnderControl(c, [&] {
    StopVideoSend(c);
    return kEngineOk;
  });
}

// Asks the party to send a key frame; our own encoder is not touched.
int QXMedia_send_key_frame(int channel) {
  auto c = VideoChannel(channel);
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  if (!c->dest_len[0]) return kEngineNoDestination;
  SendPliLocked(*c);
  return kEngineOk;
}

// Read when the send pipeline is built, so a running one keeps its scaling until it is started
// again.
int QXMedia_set_frame_scale_type(int channel, int type) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.scale_type = type; });
}

}  // extern "C"
