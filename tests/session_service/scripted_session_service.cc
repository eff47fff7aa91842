#include "session_service/scripted_session_service.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace session_service {
namespace {

constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kChunkBytes = 1000;  // small, so the client sees many pieces

// Counts accepted connections: the server hands each one to its task queue.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>& count) : count_(count), pool_(kWorkerThreads) {}
  void enqueue(std::function<void()> task) override {
    ++count_;
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<int>& count_;
  httplib::ThreadPool pool_;
};

// The library adds the peer's and its own address to the request's headers; they were never
// on the wire.
bool isWireHeader(const std::string& name) {
  for (const char* synthetic : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
    if (name == synthetic) return false;
  return true;
}

RecordedRequest describe(const httplib::Request& request) {
  RecordedRequest recorded{request.method, request.target, request.version, {}};
  for (const auto& [name, value] : request.headers)
    if (isWireHeader(name)) recorded.headers.emplace_back(name, value);
  return recorded;
}

void fill(const Answer& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (!answer.chunked) {
    response.set_content(answer.body, answer.contentType);
    return;
  }
  response.set_chunked_content_provider(
      answer.contentType, [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        std::size_t length = std::min(kChunkBytes, body.size() - offset);
        return sink.write(body.data() + offset, length);
      });
}

}  // namespace

ScriptedSessionService::ScriptedSessionService() = default;

std::unique_ptr<ScriptedSessionService> ScriptedSessionService::start(
    const ServerIdentity& identity) {
  if (!identity) return nullptr;
  std::unique_ptr<ScriptedSessionService> service(new ScriptedSessionService);
  X509* certificate = identity.certificate.get();
  EVP_PKEY* key = identity.key.get();
  // The context takes its own references, so `identity` need not outlive the service.
  service->server_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
    return SSL_CTX_use_certificate(&context, certificate) == 1 &&
           SSL_CTX_use_PrivateKey(&context, key) == 1 &&
           SSL_CTX_check_private_key(&context) == 1;
  });
  httplib::SSLServer& server = *service->server_;
  if (!server.is_valid()) return nullptr;

  ScriptedSessionService* self = service.get();
  server.new_task_queue = [self] { return new CountingQueue(self->connections_); };
  // How long a connection may wait for its next request, the first one included: a client under
  // Wine verifies the certificate between the handshake and the request, which takes more than
  // a second on a busy machine. Stopping waits for idle connections this long at most.
  server.set_keep_alive_timeout(5);
  server.set_pre_routing_handler([self](const httplib::Request& request,
                                        httplib::Response& response) {
    self->record(describe(request));
    Answer answer = self->takeAnswer();
    self->waitOrStop(answer.delay);
    fill(answer, response);
    return httplib::Server::HandlerResponse::Handled;
  });

  service->port_ = server.bind_to_any_port("127.0.0.1");
  if (service->port_ <= 0) return nullptr;
  service->listener_ = std::thread([self] {
    self->server_->listen_after_bind();
    self->listenerDone_ = true;
  });
  return service;
}

ScriptedSessionService::~ScriptedSessionService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (!listener_.joinable()) return;
  // stop() is ignored until the accept loop runs.
  while (!server_->is_running() && !listenerDone_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  listener_.join();
}

std::string ScriptedSessionService::hostAndPort() const {
  return "localhost:" + std::to_string(port_);
}

void ScriptedSessionService::answerNext(Answer answer) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(answer));
}

void ScriptedSessionService::setDefaultAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  defaultAnswer_ = std::move(answer);
}

std::vector<RecordedRequest> ScriptedSessionService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedSessionService::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

Answer ScriptedSessionService::takeAnswer() {
  std::lock_guard lock(mutex_);
  if (queued_.empty()) return defaultAnswer_;
  Answer answer = std::move(queued_.front());
  queued_.pop_front();
  return answer;
}

void ScriptedSessionService::waitOrStop(std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds(0)) return;
  std::unique_lock lock(mutex_);
  stopSignal_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace session_service
