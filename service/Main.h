#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/db/command.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"
#include "service/cycle_counts.h"
#include "service/cycle_settings.h"
#include "service/download/DownloadComponents.h"
#include "service/service_host.h"
#include "service/upload/UploadComponents.h"

namespace halvyn {

class IniFile;
class MachineSettings;

// The service's two connections and the hosted connection string. WebConnection is the cycle's
// one hosted connection: every hosted working object and step uses it; it signs in on first use
// in a cycle and is closed at the cycle's end and on a reset. Its catalogue reads (table and
// column names, procedure declarations) are read once per cycle.
struct ServiceConnections {
  db::Connection LocalConnection;
  db::Connection WebConnection;
  std::string HostedConnectionString;
};

// The service module: owns every database component of the service, the two timers' handlers,
// the string lists and the per-cycle working objects. Its methods are the whole behaviour of
// HalvynService: the start-up pass and the sync cycle (Main.cpp, connections.cpp,
// schema_upkeep.cpp), the upload (service/upload/) and the download (service/download/).
//
// The connections come first (ServiceConnections), so the upload's and the download's own
// local components (UploadComponents, DownloadComponents; base classes, so the methods name
// them directly) can be bound to LocalConnection when they are constructed.
class THalvyn : public ServiceConnections, public UploadComponents, public DownloadComponents {
 public:
  // host: timers, clock and stop requests (the real one, or a fake in tests).
  explicit THalvyn(ServiceHost& host);
  ~THalvyn();

  // ---- Service host, start-up pass and cycle ----------------------------------------------
  // Arms Timer2 (start-up pass in 3 s) and returns; the host's loop does the rest.
  void ServiceExecute();
  // Start-up pass. Returns false when it failed or stopped (the reason is logged); sets
  // exitCode() when the process must end.
  bool Timer2Timer();
  // One sync cycle.
  void Timer1Timer();
  void SetupExcMagic();
  // Non-zero when the start-up pass decided the process must end.
  int exitCode() const { return exit_code_; }
  bool idle() const { return idle_; }  // start-up stopped for a missing hosted address/port
  // True when the last cycle got through the probe and ran its sync block to the end.
  bool lastCycleSynced() const { return last_cycle_synced_; }
  // Cycles run so far (each Timer1Timer call).
  long cycleCount() const { return cycle_count_; }
  // What the running (or last) cycle moved.
  CycleCounts cycleCounts;
  // The last cycle's one-line summary (journal and service manager status).
  const std::string& lastCycleSummary() const { return last_cycle_summary_; }

  // The settings of the running cycle, as a value for the upload and the download.
  CycleSettings cycleSettings() const;

  // The crib-list rule: the [Station] StationNo text as a quoted comma list for an SQL IN list.
  static std::string makeCribList(std::string text);
  // True when the crib list holds no crib (StationNo empty, blanks or quotes only): a setting
  // not yet made. The crib filter then cannot tell this site's rows from others', so the rows
  // it would filter wait; none is marked sent or passed over for lying outside it.
  static bool cribListNamesNoCrib(const std::string& crib_list);
  // The crib filter is on but cannot be applied yet.
  bool cribFilterWaits() const { return synchcurrentcrib && cribListNamesNoCrib(currentcrib); }

  // ---- Connections (connections.cpp) ------------------------------------------------------
  void AssignConnection();
  void resetado();
  void ResetCon();

  // ---- Local schema upkeep (schema_upkeep.cpp) --------------------------------------------
  // The Key3 check and, when DeleteHst has no Key3, the three steps below. Throws on failure.
  void UpgradeLocalSchema();
  void qryUpdDeleteHst();      // adds DeleteHst.Key3
  void DropTrigersVwStproc();  // drops DelRoboMinMax and sp_LocalSyncOutBox
  void updatestoredproc();     // creates sp_LocalSyncOutBox and DelRoboMinMax

  // ---- Upload (service/upload/) -----------------------------------------------------------
  void LocalToServer();
  std::string MakeLocalQuery(const std::string& tbName);
  void ProcessLocalToServer(db::Dataset& fromtable, const std::string& totable);
  std::string SetUpQuery(const std::string& totable, const std::string& ToFieldName,
                         const std::string& ToFieldName2, db::Dataset& fromtable);
  bool CheckForBinTransact(const std::string& TranType, const std::string& Station);
  bool MakeLocaltoServerTrans(db::Dataset& AccessTran, bool& exception);
  void LocalToServerDelete();
  bool DeleteServerRecord(const std::string& TblName, const std::string& Key1,
                          const std::string& Key2, const std::string& Key3,
                          const std::string& CName);
  bool Netcheckempitems(const std::string& itemcode, const std::string& NewItemCode);

  // ---- Download (service/download/) -------------------------------------------------------
  void ServerToLocal();
  void ServerToLocal(CycleSettings settings);
  std::string MakeServerQuery(const std::string& tbName, const std::string& RecordID);
  bool ProcessServertoLocal(const std::string& ASPTblName);
  bool chekforTime(const std::string& FieldName);
  bool MakeServertoLocalTrans(db::Dataset& ASPTran);
  bool DeleteLocalRecord(const std::string& ASPTblName, const std::string& Key1,
                         const std::string& Key2, const std::string& Key3);
  bool ApplyBinChange(const std::string& Station, const std::string& OldBin,
                      const std::string& NewBin);
  bool ApplyItemChange(const std::string& OldItem, const std::string& NewItem);
  bool checkempitems(const std::string& itemcode, const std::string& NewItemCode);

  // ---- Employee item lists (service/download/employee_items.cpp) -------------------------
  bool FindItem(const std::string& Searchstr);
  void ChangeCurrent(const std::string& NewItem);
  void ChangeCurrentQty(int qty);

  // ---- State (public so tests and the status tools can read it) ---------------------------
  int TimeInSec = 30;
  bool JustStarting = false;
  std::string ComputerName;
  bool EmpExcludeCrib = false;
  bool synchcurrentcrib = false;
  std::string currentcrib;
  std::vector<std::string> ItemsMemo, ListBox1, ListBox2, LBRestructure;
  int ItemCurr = 0, ItemsLine = -1;
  std::string SERVERNAME, SLOGIN, DATABASENAME, IPAddress, PortNo;
  bool WinAuth = false;
  bool TrustServerCertificate = false;  // machine setting: the hosted certificate is not checked
  bool IsRightVersion = false, IsZelbicVersion = false, IsIssueVersion = false;
  std::size_t PageSize = 500;  // [Halvyn] PageSize, read every cycle

  // Local components of the start-up pass and the cycle.
  db::Dataset toTable1{LocalConnection};
  db::Dataset qryControl{LocalConnection};
  db::Dataset tbCompany{LocalConnection};
  db::Command qryDedLock{LocalConnection};  // "SET DEADLOCK_PRIORITY LOW"

  // The hosted probe of the current cycle (on WebConnection).
  std::unique_ptr<db::Dataset> temp;

  // Hosted working objects on WebConnection, recreated by resetado() each cycle.
  std::unique_ptr<db::Dataset> qryASPOutbox;
  std::unique_ptr<db::Dataset> qryASPFindRec;
  std::unique_ptr<db::Dataset> ASPQuery;
  std::unique_ptr<db::Dataset> qryNETEmp;
  std::unique_ptr<db::Dataset> FindASPBin;
  std::unique_ptr<db::StoredProc> updASPTran;
  std::unique_ptr<db::Command> updBinChange;
  std::unique_ptr<db::Command> updItemChange;
  std::unique_ptr<db::Command> qryUpdTime;
  // Hosted DeleteHst insert, used directly by the deletion upload.
  std::unique_ptr<db::Command> insDelHist1;

  ServiceHost& host() { return host_; }

 private:
  // Start-up steps (Main.cpp); each throws or calls startupFailed().
  bool startupStep(const std::string& name, const std::function<bool()>& step);
  bool readLocalSettings(std::string& password);
  void writeBackWinAuth(MachineSettings* machine, IniFile& ini);
  void setLocalConnectionString(std::string& password);
  bool openLocalDatabase();
  bool readCompanyCredentials(std::string& password, std::string& login, std::string& database);
  void registerComputer();
  void fillTableLists();
  bool startupFailed(const std::string& step, const std::string& reason, int exit_code);
  void reportStarted();
  // Cycle steps: runCycle() is the cycle, cycleSteps() the cycle without its closing of
  // WebConnection; reportCycle() its summary line.
  void runCycle();
  void cycleSteps();
  void reportCycle(double seconds);
  void readCycleSettings();
  bool probeHosted();
  void syncBlock();
  void stampSyncTime();
  std::string stampTime() const;
  void armTimer1();

  ServiceHost& host_;
  // The hosted connection string as the hosted templates hold it: given by AssignConnection.
  std::string templateConnection_;
  int exit_code_ = 0;
  bool idle_ = false;
  bool last_cycle_synced_ = false;
  long cycle_count_ = 0;
  std::string last_cycle_summary_;
};

}  // namespace halvyn
