#pragma once

// The platform's eleven services as the chart renders them with the release's values.

#include <string>
#include <vector>

// What one service's workload looks like; ports, mounts and volumes are in the
// compact forms of the describe functions of chart_query.h.
struct ServiceCase {
  std::string svc;  // "auth": the app is tq-auth
  std::string key;  // its values section, "tqAuth"
  std::vector<std::string> containerPorts;
  bool probe;
  std::vector<std::string> mounts;
  std::vector<std::string> volumes;
  std::string serviceAccount;
  std::vector<std::string> servicePorts;
  std::string prefix;  // empty: no route
  int priority;
  std::vector<std::string> middlewares;
};

// Every service, by name.
extern const std::vector<ServiceCase> kServices;
