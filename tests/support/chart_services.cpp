#include "support/chart_services.h"

namespace {

const std::vector<std::string> kPeerMounts = {"tq-pem /app/pem ro"};
const std::vector<std::string> kPeerVolumes = {"tq-pem secret tq-peer-pem optional"};
const std::vector<std::string> kHttp = {"http 8080 TCP"};
const std::vector<std::string> kHttpService = {"http 8080->8080 TCP"};

}  // namespace

// clang-format off
const std::vector<ServiceCase> kServices = {
    {"auth", "tqAuth", kHttp, true,
     {"public-key-volume /keys/public/public.pem subPath public.pem",
      "private-key-volume /keys/private/private.pem subPath private.pem",
      "tq-pem /app/pem ro"},
     {"public-key-volume secret public-key-secret public.pem:public.pem",
      "private-key-volume secret private-key-secret private.pem:private.pem",
      "tq-pem secret tq-peer-pem optional"},
     "", kHttpService, "/auth", 10, {"strip-auth-prefix"}},
    {"catalog", "tqCatalog", {"libp2p 4002 TCP", "http 8080 TCP"}, true, {}, {}, "",
     {"libp2p 4002->4002", "http 8080->8080 TCP"}, "/catalog", 10,
     {"forward-auth", "strip-catalog-prefix"}},
    {"datacenter", "tqDatacenter", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/datacenter", 10, {"strip-datacenter-prefix", "forward-auth"}},
    {"discovery", "tqDiscovery", {}, false,
     {"psk-secret /etc/psk ro", "keys-secret /etc/keys ro"},
     {"psk-secret secret libp2p-psk optional", "keys-secret secret libp2p-keys optional"},
     "", kHttpService, "", 0, {}},
    {"front", "tqFront", {"http 80 TCP"}, false,
     {"config-volume /usr/share/nginx/html/assets/assets/config/front.json subPath config.json"},
     {"config-volume configMap front-config config.json:config.json"},
     "", {"http 80->80 TCP"}, "/", 5, {}},
    {"peer", "tqPeer", {"libp2p 4001 TCP", "http 8080 TCP"}, true, {}, {}, "",
     {"libp2p 4001->4001", "http 8080->8080 TCP"}, "/peer", 10,
     {"forward-auth", "strip-peer-prefix"}},
    {"scheduler", "tqScheduler", kHttp, true, kPeerMounts, kPeerVolumes, "scheduler-sa",
     kHttpService, "/scheduler", 10, {"strip-scheduler-prefix", "forward-auth"}},
    {"schedulerd", "tqSchedulerd", {}, false, {}, {}, "", kHttpService, "", 0, {}},
    {"shared", "tqShared", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/shared", 10, {"strip-shared-prefix", "forward-auth"}},
    {"workflow", "tqWorkflow", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/workflow", 10, {"strip-workflow-prefix", "forward-auth"}},
    {"workspace", "tqWorkspace", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/workspace", 10, {"strip-workspace-prefix", "forward-auth"}},
};
// clang-format on
