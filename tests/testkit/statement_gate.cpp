#include "testkit/statement_gate.hpp"

#include <sqlite3.h>

#include <optional>
#include <vector>

namespace kivo::testkit {
namespace {

int trace(unsigned /*kind*/, void* context, void* statement, void* /*sql*/) {
  auto* gate = static_cast<StatementGate*>(context);
  gate->on_statement(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

}  // namespace

StatementGate::StatementGate(const db::Pool& pool, std::string sql_prefix,
                             std::function<void()> action)
    : pool_(pool), prefix_(std::move(sql_prefix)), action_(std::move(action)) {
  install(true);
}

StatementGate::~StatementGate() {
  install(false);
}

bool StatementGate::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void StatementGate::on_statement(const char* sql) {
  if (sql == nullptr || std::string_view(sql).substr(0, prefix_.size()) != prefix_)
    return;
  {
    std::lock_guard lock(mutex_);
    if (fired_)
      return;
    fired_ = true;
  }
  action_();
}

void StatementGate::install(bool on) {
  // Holding every connection at once opens all of them, so whichever one the code under test
  // is handed later carries the hook.
  std::vector<db::PooledConnection> all;
  for (std::size_t i = 0; i < db::Pool::kMaxConnections; ++i)
    all.push_back(pool_.acquire());
  for (auto& conn : all) {
    if (on)
      sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, trace, this);
    else
      sqlite3_trace_v2(conn->handle(), 0, nullptr, nullptr);
  }
}

}  // namespace kivo::testkit
