// The current database on a real PostgreSQL server (the tests' private one):
// the tables orlan-newdb makes there, the messages of a server that cannot be
// reached or refuses the login, and copy sessions from a temporary database
// that the checker wrote from a generated ".prf" file. Each test has a
// database of its own.
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

// moc reads ASCII only: it sees the test class and nothing else.
#ifndef Q_MOC_RUN
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checker/cons_pre.h"
#include "checker/gerador_prf.h"
#include "control/importacao_dialogos.h"
#include "database/identificador.h"
#include "database/pg/pg_banco_atual.h"
#include "database/pg/pg_conexao.h"
#include "database/schema.h"
#include "database/sqlite/recordset.h"
#include "import/importacao.h"
#include "support/comparacao.h"
#include "support/pg_support.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

using namespace orlan;
using schema::FieldType;
using test::Consulta;

namespace {

// Quotes, backslashes (one before an N, as COPY writes Null), tabs, line
// ends, the list separator, accents and a character outside the BMP.
const QString kHostil = QStringLiteral("O'Brien \"aspas\" \\barra\\ \\N\ttab\nlinha\r\nCR | pipe; -- ação 😀");

std::unique_ptr<PgConexão> Conectar(const QString& uri) {
  std::unique_ptr<PgConexão> c;
  const Status s = PgConexão::Abrir(uri, &c);
  if (!s.ok()) qFatal("connecting to the test server: %s", s.ToString().c_str());
  return c;
}

qlonglong Número(PgConexão& c, const std::string& sql, const std::vector<QVariant>& p = {}) {
  return c.executar(sql, p).valor(0, 0).toLongLong();
}

std::string Q(std::string_view nome) { return QuoteIdentifier(nome); }

std::vector<std::int32_t> Cabeçalhos(Database& temp) {
  std::vector<std::int32_t> nros;
  Recordset r = temp.openQuery("SELECT NroQUR FROM tblQUR ORDER BY NroQUR");
  for (; !r.eof(); r.moveNext()) nros.push_back(static_cast<std::int32_t>(r.value("NroQUR").toLongLong()));
  return nros;
}

}  // namespace

#endif  // Q_MOC_RUN

class TestPg : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::shared_ptr<Database> temp_;

  // A fresh database with the current database's tables, made by orlan-newdb.
  QString bancoAtual(const QString& limite = QStringLiteral("2031"));
  std::shared_ptr<BancoAtual> abrir(const QString& uri);
  // The temporary database of a generated file, with hostile values put in.
  void fazerTemp();
#ifndef Q_MOC_RUN
  // Imports the headers `chaves` of that database into `banco` as a click of
  // Importar does, every question answered Yes; its summary in `resumo`.
  Status importar(const std::shared_ptr<BancoAtual>& banco, const std::vector<std::int32_t>& chaves,
                  ResumoImportação* resumo = nullptr);
#endif

 private slots:
  void initTestCase();
  void nomeSemSenha();
  void senhaNuncaAparece();
  void newdbCriaAsTabelas();
  void newdbRecusaBancoComTabela();
  void servidorInalcancavel();
  void loginRecusado();
  void bancoSemAsTabelas();
  void bloqueioPorContribuinteEMes();
  void conexaoPerdida();
  void recusaDoServidor();
  void contribuintesDiferentesNaoEsperam();
  void contribuinteRecusadoPeloPrograma();
  void direitosDoEscrivao();
  void ocorrenciasELimite();
  void contagemDoTrabalho();
};

#ifndef Q_MOC_RUN

#define EXIGIR_SERVIDOR()                                                            \
  do {                                                                               \
    if (test::PgServidorDeTeste().isEmpty()) QSKIP(qPrintable(test::PgMotivoSemServidor())); \
  } while (false)

QString TestPg::bancoAtual(const QString& limite) {
  const QString uri = test::PgNovoBanco();
  const test::ProcessResult r = test::Run(test::ProgramPath(QStringLiteral("orlan-newdb")), {uri, "--ref-limit", limite});
  if (r.exit_code != 0) qFatal("orlan-newdb %s: %s", qPrintable(uri), qPrintable(r.err));
  return uri;
}

std::shared_ptr<BancoAtual> TestPg::abrir(const QString& uri) {
  std::shared_ptr<BancoAtual> b;
  const Status s = AbrirBancoAtualPostgres(uri, &b);
  if (!s.ok()) qFatal("opening %s: %s", qPrintable(uri), s.ToString().c_str());
  return b;
}

void TestPg::fazerTemp() {
  if (temp_) return;
  const QString prf = dir_.filePath(QStringLiteral("gerado.prf"));
  prf::OpçõesGerador opções;
  opções.contribuintes = 3;
  opções.meses = 2;
  opções.linhas = 40;
  opções.semente = 7;
  QVERIFY(prf::GerarArquivoPrf(prf.toStdString(), opções).ok());
  const QString caminho = dir_.filePath(QStringLiteral("BDTempPrf.fix"));
  ConsPre verificador(nullptr, caminho);
  verificador.SetInputFile(prf);
  QCOMPARE(int(verificador.RunCheck()), int(kVerificaçãoAceita));
  temp_ = test::OpenExisting(caminho);
  Database& t = *temp_;
  const auto primeira = [](const char* tabela) {
    return std::string(" WHERE _rowid_ = (SELECT min(_rowid_) FROM ") + tabela + ")";
  };
  t.execute("UPDATE tblContribuinte SET \"RazãoSocial\" = ?, CNAE = NULL" + primeira("tblContribuinte"), {kHostil});
  t.execute("UPDATE tblQUR SET \"Autenticação\" = ?, SaldoCredor = -12345.6789, \"DataTransmissão\" = ?" +
                primeira("tblQUR"),
            {kHostil, QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58))});
  t.execute("UPDATE \"tblOcorrências\" SET \"Ocorrência\" = ?, FLegal = NULL" + primeira("\"tblOcorrências\""), {kHostil});
  t.execute("UPDATE tblPagamento SET Valor = 0.1, Data = ?" + primeira("tblPagamento"), {QDate(1900, 1, 1)});
  t.execute("UPDATE tblIESubstituido SET NF = ?" + primeira("tblIESubstituido"), {kHostil});
  for (const schema::RecordDef& r : schema::Records()) {
    QVERIFY2(test::Count(t, QString::fromUtf8(r.table.data(), static_cast<int>(r.table.size()))) > 0,
             "the generated file fills every table");
  }
}

Status TestPg::importar(const std::shared_ptr<BancoAtual>& banco, const std::vector<std::int32_t>& chaves,
                        ResumoImportação* resumo) {
  EstadoImportação e;
  e.BancoTemp = temp_;
  e.BancoAtual = banco;
  ScriptedDialogs diálogos;
  diálogos.setRespostaPrevista(kRespostaSim);
  ImportaçãoPorDiálogos anfitrião(diálogos, [](Evento) {});
  const Status s = ExecutarImportação(e, chaves, anfitrião);
  if (resumo != nullptr) *resumo = e.resumo;
  return s;
}

void TestPg::initTestCase() {
  QVERIFY(dir_.isValid());
  test::IsolateSettings(dir_.path());
}

void TestPg::nomeSemSenha() {
  const QList<QPair<QString, QString>> casos = {
      {"postgresql://joao:s3gr%40do@servidor:5432/fiscal?sslmode=require&password=xyz",
       "postgresql://joao@servidor:5432/fiscal?sslmode=require"},
      {"postgres://servidor/fiscal", "postgres://servidor/fiscal"},
      {"postgresql://u:p@h1:1,h2:2/db?password=q", "postgresql://u@h1:1,h2:2/db"},
      {"postgresql:///db?host=/tmp&pass%77ord=x&user=u", "postgresql://u@/db?host=/tmp"},
      {"  PostgreSQL://u:p@[::1]:5/db", "postgresql://u@[::1]:5/db"},
      {"host=h1,h2 port=5 dbname='o banco' password=p sslpassword=q", "postgresql:///o%20banco?host=h1,h2&port=5"},
      {"postgresql://u:p@h/db?password", "(endereço inválido)"},
      {"/pasta/atual.db", "/pasta/atual.db"},
  };
  for (const auto& [nome, mostrado] : casos) QCOMPARE(NomeSemSenha(nome), mostrado);
}

void TestPg::senhaNuncaAparece() {
  EXIGIR_SERVIDOR();
  // A role that logs in over TCP with the password of each row that libpq
  // reads whole; the others are read as some other user, server or port.
  const QString uri = test::PgNovoBanco();
  const QString banco = QUrl(uri).path().mid(1);
  auto admin = Conectar(uri);
  admin->executarScript("DROP ROLE IF EXISTS gil; CREATE ROLE gil LOGIN PASSWORD 'Gil?Secret-77'; ALTER DATABASE " +
                        QuoteIdentifier(banco.toStdString()) + " OWNER TO gil");
  const QString porta = QUrlQuery(QUrl(test::PgServidorDeTeste())).queryItemValue(QStringLiteral("port"));
  const QString servidor = QStringLiteral("127.0.0.1:%1/%2").arg(porta, banco);
  const QString mostrado = QStringLiteral("postgresql://gil@") + servidor;
  const QString gil = QStringLiteral("postgresql://gil:Gil?Secret-77@") + servidor;
  struct Caso {
    QString endereço;
    int newdb;       // orlan-newdb's status: the first login makes the tables, the next ones find them
    QString visto;   // in what the programs print
  };
  const QList<Caso> casos = {
      {gil, 0, mostrado},
      {"POSTGRESQL://gil:Gil?Secret-77@" + servidor, 1, mostrado},
      {" " + gil, 1, mostrado},
      {QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=gil password=Gil?Secret-77").arg(porta, banco), 1, mostrado},
      {"postgresql://eve:Pw7x/Qz9k@" + servidor, 4, "a porta não é um número"},
      {"postgresql://eve:Ab3d@Ef5g@" + servidor, 4, "há um @ fora do lugar"},
      {gil + " postgresql://eve:Hj6k-Lm2n@" + servidor, 4, "há mais de um endereço"},
      {gil + "?fooparam=1", 4, "o parâmetro \"fooparam\" não é conhecido"},
  };
  const QStringList segredos = {"Secret", "Pw7x", "Qz9k", "Ab3d", "Ef5g", "Hj6k", "Lm2n"};
  const QString png = dir_.filePath(QStringLiteral("janela.png"));
  QSettings configuração(QStringLiteral("Selmar"), QStringLiteral("Selmar"));
  const auto modo = [](const QString& caminho) {
    struct stat st {};
    return ::stat(QFile::encodeName(caminho).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
  };
  for (const Caso& c : casos) {
    const bool válido = c.newdb != 4;
    const test::ProcessResult novo = test::Run(test::ProgramPath(QStringLiteral("orlan-newdb")), {c.endereço});
    const test::ProcessResult histórico =
        test::Run(test::ProgramPath(QStringLiteral("orlan-import")), {"--db", c.endereço, "--history", "1"});
    const test::ProcessResult janela =
        test::Run(test::ProgramPath(QStringLiteral("orlan")), {"--db", c.endereço, "--screenshot", png});
    const QString guardado = QString::fromUtf8(test::ReadFile(configuração.fileName()));
    QVERIFY2(novo.exit_code == c.newdb, qPrintable(c.endereço + ": " + novo.err));
    QCOMPARE(histórico.exit_code, válido ? 3 : 4);  // an empty log, or no database
    QCOMPARE(janela.exit_code, válido ? 0 : 4);
    const QString ditos[] = {novo.out + novo.err, histórico.out + histórico.err,
                             válido ? guardado : janela.out + janela.err};
    for (const QString& dito : ditos) {
      QVERIFY2(dito.contains(c.visto) && !dito.contains(QStringLiteral("localhost")), qPrintable(c.endereço + ": " + dito));
      for (const QString& segredo : segredos) QVERIFY2(!dito.contains(segredo), qPrintable(c.endereço + ": " + dito));
    }
    QVERIFY2(!guardado.contains(QStringLiteral("Secret")), qPrintable(guardado));
    QCOMPARE(modo(configuração.fileName()), 0600);
    QCOMPARE(modo(QFileInfo(configuração.fileName()).path()), 0700);
  }
  configuração.sync();
  QCOMPARE(configuração.value(QStringLiteral("DB/DbAtual")).toString(), mostrado);
}

void TestPg::newdbCriaAsTabelas() {
  EXIGIR_SERVIDOR();
  const QString uri = bancoAtual(QStringLiteral("2031"));
  auto pg = Conectar(uri);
  // Columns, in order: keys first (identity where the database gives them),
  // then the record's fields. Each kind of field has one server type, and
  // only text kinds are kept as text.
  std::map<FieldType, QString> tipos;
  for (const schema::RecordDef& r : schema::Records()) {
    QStringList esperadas;
    switch (r.parent) {
      case schema::Parent::kFile:
        esperadas << "Id identity";
        break;
      case schema::Parent::kTaxpayer:
        esperadas << "NroQUR identity";
        break;
      case schema::Parent::kReturn:
        if (r.table == schema::kOccurrenceTable) esperadas << QStringLiteral("Código identity");
        esperadas << "NroQUR";
        break;
      case schema::Parent::kOccurrence:
        esperadas << QStringLiteral("Código");
        break;
    }
    const int chaves = esperadas.size();
    for (const schema::FieldDef& f : r.fields) esperadas << QString::fromUtf8(f.name.data(), static_cast<int>(f.name.size()));
    const PgResultado cols = pg->executar(
        "SELECT attname, format_type(atttypid, atttypmod), attidentity <> '' FROM pg_attribute "
        "WHERE attrelid = to_regclass(quote_ident($1)) AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
        {QString::fromUtf8(r.table.data(), static_cast<int>(r.table.size()))});
    QStringList achadas;
    for (int i = 0; i < cols.linhas(); ++i) {
      achadas << cols.valor(i, 0).toString() + (cols.valor(i, 2).toBool() ? " identity" : "");
      if (i < chaves) {
        QCOMPARE(cols.valor(i, 1).toString(), QStringLiteral("integer"));
      } else if (i - chaves < int(r.fields.size())) {
        const QString& primeiro = tipos.emplace(r.fields[i - chaves].type, cols.valor(i, 1).toString()).first->second;
        QCOMPARE(cols.valor(i, 1).toString(), primeiro);
      }
    }
    QCOMPARE(achadas, esperadas);
  }
  for (const auto& [tipo, nome] : tipos) {
    QCOMPARE(nome == tipos.at(FieldType::kText), tipo == FieldType::kText || tipo == FieldType::kIE);
  }
  QCOMPARE(Número(*pg, "SELECT count(*) FROM \"tblPerola\""), 1);
  QCOMPARE(pg->executar("SELECT \"RefLimite\" FROM \"tblPerola\"").valor(0, 0).toString(), QStringLiteral("2031"));
  QCOMPARE(abrir(uri)->refLimite().value().toString(), QStringLiteral("2031"));

}

void TestPg::newdbRecusaBancoComTabela() {
  EXIGIR_SERVIDOR();
  const QString uri = test::PgNovoBanco();
  auto pg = Conectar(uri);
  pg->executarScript("CREATE TABLE \"tblDIPAM\" (x integer); INSERT INTO \"tblDIPAM\" VALUES (42)");
  const test::ProcessResult r = test::Run(test::ProgramPath(QStringLiteral("orlan-newdb")), {uri});
  QCOMPARE(r.exit_code, 1);  // refused: what exists is kept
  QVERIFY2(r.err.contains(QStringLiteral("já tem as tabelas tblDIPAM")), qPrintable(r.err));
  QCOMPARE(Número(*pg, "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = 'public'"),
           1);
  QCOMPARE(Número(*pg, "SELECT x FROM \"tblDIPAM\""), 42);
}

void TestPg::servidorInalcancavel() {
  EXIGIR_SERVIDOR();
  // Port 1 of this machine: nothing listens there.
  const QString uri = QStringLiteral("postgresql://orlan:SenhaSecreta1@127.0.0.1:1/fiscal?connect_timeout=5");
  std::shared_ptr<BancoAtual> b;
  const Status s = AbrirBancoAtualPostgres(uri, &b);
  QCOMPARE(s.number(), int(kErrConnection));
  const QString texto = QString::fromStdString(s.ToString());
  QVERIFY2(texto.contains(QStringLiteral("servidor PostgreSQL 127.0.0.1:1, banco fiscal")), qPrintable(texto));
  QVERIFY2(!texto.contains(QStringLiteral("SenhaSecreta1")), qPrintable(texto));
  QVERIFY(!s.detail().empty());
  QVERIFY(!b);
  const test::ProcessResult r = test::Run(test::ProgramPath(QStringLiteral("orlan-newdb")), {uri});
  QCOMPARE(r.exit_code, 4);  // the programs' status for "not created"
  QVERIFY2(r.err.contains(QStringLiteral("Não foi possível conectar ao servidor PostgreSQL 127.0.0.1:1, banco fiscal.")), qPrintable(r.err));
  QVERIFY2(!r.err.contains(QStringLiteral("SenhaSecreta1")), qPrintable(r.err));
}

void TestPg::loginRecusado() {
  EXIGIR_SERVIDOR();
  // TCP logins need a password, which the role "orlan" does not have.
  const QString porta = QUrlQuery(QUrl(test::PgServidorDeTeste())).queryItemValue(QStringLiteral("port"));
  QVERIFY(!porta.isEmpty());
  for (const QString& uri : {QStringLiteral("postgresql://orlan:SenhaErrada9@127.0.0.1:%1/postgres").arg(porta),
                             QStringLiteral("postgres://orlan@127.0.0.1:%1/postgres?password=SenhaErrada9").arg(porta)}) {
    std::shared_ptr<BancoAtual> b;
    const Status s = AbrirBancoAtualPostgres(uri, &b);
    QCOMPARE(s.number(), int(kErrLoginRefused));
    const QString texto = QString::fromStdString(s.ToString());
    QVERIFY2(texto.contains(QStringLiteral("recusou o usuário ou a senha")), qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("127.0.0.1:") + porta), qPrintable(texto));
    QVERIFY2(!texto.contains(QStringLiteral("SenhaErrada9")), qPrintable(texto));
  }
}

void TestPg::bancoSemAsTabelas() {
  EXIGIR_SERVIDOR();
  std::shared_ptr<BancoAtual> b;
  const Status s = AbrirBancoAtualPostgres(test::PgNovoBanco(), &b);
  QCOMPARE(s.number(), int(kErrNotCurrentDatabase));
  QVERIFY(!b);
  // Every table it needs, the year limit's included.
  const QString sem_limite = bancoAtual();
  Conectar(sem_limite)->executarScript("DROP TABLE \"tblPerola\"");
  const Status sem = AbrirBancoAtualPostgres(sem_limite, &b);
  QVERIFY2(sem.number() == kErrNotCurrentDatabase && sem.ToString().find("tblPerola") != std::string::npos,
           sem.ToString().c_str());
}

void TestPg::bloqueioPorContribuinteEMes() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  const QString uri = bancoAtual();
  auto banco_a = abrir(uri);
  auto banco_b = abrir(uri);
  auto a = banco_a->abrirSessão(temp_);
  auto pg_b = banco_b->abrirSessão(temp_);
  const QDate março(2006, 3, 20);
  a->iniciar();
  a->bloquearDocumento(QStringLiteral("AB123"), março);
  pg_b->iniciar();
  // Another month, another taxpayer, the taxpayer's own record: free.
  QVERIFY(pg_b->tentarBloquearDocumento(QStringLiteral("AB123"), março.addMonths(1)));
  QVERIFY(pg_b->tentarBloquearDocumento(QStringLiteral("CD456"), março));
  QVERIFY(pg_b->tentarBloquearContribuinte(QStringLiteral("ab123")));
  // The same taxpayer and month, whatever the letter case: held.
  QVERIFY(!pg_b->tentarBloquearDocumento(QStringLiteral("ab123"), março));
  QElapsedTimer relógio;
  relógio.start();
  try {
    pg_b->bloquearDocumento(QStringLiteral("Ab123"), março);
    QFAIL("the lock was given twice");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrLocked));
    QVERIFY2(QString::fromStdString(e.status().message()).contains(QStringLiteral("bloqueio")), e.what());
  }
  QVERIFY2(relógio.elapsed() >= 4500, qPrintable(QString::number(relógio.elapsed())));
  // The wait that failed left b's transaction and its other locks in place.
  QVERIFY(pg_b->emTransação());
  QVERIFY(pg_b->temContribuinte(QStringLiteral("nenhum")) == false);
  a->confirmar();
  QVERIFY(pg_b->tentarBloquearDocumento(QStringLiteral("AB123"), março));
  a->iniciar();
  QVERIFY(!a->tentarBloquearContribuinte(QStringLiteral("AB123")));
  a->desfazer();
  pg_b->confirmar();
  QCOMPARE(pg_b->commits(), std::int64_t(1));
}

void TestPg::conexaoPerdida() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  const QString uri = bancoAtual();
  auto banco = abrir(uri);
  auto sessão = banco->abrirSessão(temp_);
  const std::int32_t nro = Cabeçalhos(*temp_).front();
  const QString ie = temp_->scalar("SELECT IE FROM tblQUR WHERE NroQUR = ?", {nro}).toString();
  sessão->iniciar();
  sessão->copiarContribuinte(ie, QDate::currentDate());
  sessão->pontoSalvamento("documento");
  const std::int32_t novo = sessão->copiarCabeçalho(nro);
  QVERIFY(sessão->copiarTabela(schema::CopyOf("tblPagamento"), nro, novo) > 0);
  auto pg = Conectar(uri);
  // OFFSET 0 keeps the filter ahead of the termination: this connection
  // must not end itself.
  QCOMPARE(Número(*pg, "SELECT count(*) FROM (SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid() OFFSET 0) a WHERE pg_terminate_backend(a.pid, 5000)"),
           1);
  try {
    sessão->copiarOcorrências(nro, novo);
    QFAIL("a copy went on after the server ended the connection");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrConnection));
    QVERIFY2(QString::fromStdString(e.status().message()).contains(QStringLiteral("servidor PostgreSQL")), e.what());
  }
  QVERIFY(!sessão->emTransação());
  sessão->voltarAoPonto("documento");
  sessão->desfazer();
  QVERIFY(!banco->aberto());
  for (const char* t : {"tblContribuinte", "tblQUR", "tblPagamento", "tblOcorrências"}) {
    QCOMPARE(Número(*pg, std::string("SELECT count(*) FROM ") + Q(t)), 0);
  }
  try {
    sessão->iniciar();
    QFAIL("a transaction began on a lost connection");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrConnection));
  }
  try {
    sessão->copiarTabela(schema::CopyOf("tblPagamento"), nro, novo);
    QFAIL("a copy ran on a lost connection");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrConnection));
  }
}

void TestPg::recusaDoServidor() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  const QString uri = bancoAtual();
  auto pg = Conectar(uri);
  pg->executarScript("ALTER TABLE \"tblDetalhesCFOPs\" ADD CONSTRAINT recusa CHECK (\"Imposto\" < 0)");
  auto banco = abrir(uri);
  auto sessão = banco->abrirSessão(temp_);
  const std::int32_t nro = Cabeçalhos(*temp_).front();
  std::int32_t novo = 0;
  const auto recusada = [&] {
    try {
      sessão->copiarTabela(schema::CopyOf("tblDetalhesCFOPs"), nro, novo);
      return Status();
    } catch (const DbError& e) {
      return e.status();
    }
  };
  sessão->iniciar();
  novo = sessão->copiarCabeçalho(nro);
  QVERIFY(sessão->copiarTabela(schema::CopyOf("tblPagamento"), nro, novo) > 0);
  // Outside the caller's savepoints a refused statement leaves the
  // transaction as it was.
  const Status fora = recusada();
  QCOMPARE(fora.number(), int(kErrOther));
  QVERIFY2(QString::fromStdString(fora.detail()).contains(QStringLiteral("recusa")), fora.ToString().c_str());
  QVERIFY2(!QString::fromStdString(fora.ToString()).contains(QStringLiteral("INSERT")), fora.ToString().c_str());
  QVERIFY(sessão->copiarTabela(schema::CopyOf("tblZFM_ALC"), nro, novo) > 0);
  // Inside one, the caller goes back to it.
  sessão->pontoSalvamento("documento");
  QVERIFY(sessão->copiarTabela(schema::CopyOf("tblDIPAM"), nro, novo) > 0);
  QVERIFY(!recusada().ok());
  sessão->voltarAoPonto("documento");
  sessão->confirmar();
  QCOMPARE(sessão->commits(), std::int64_t(1));
  QCOMPARE(Número(*pg, "SELECT count(*) FROM \"tblPagamento\""),
           temp_->scalar("SELECT count(*) FROM tblPagamento WHERE NroQUR = ?", {nro}).toLongLong());
  QVERIFY(Número(*pg, "SELECT count(*) FROM \"tblZFM_ALC\"") > 0);
  QCOMPARE(Número(*pg, "SELECT count(*) FROM \"tblDIPAM\"") + Número(*pg, "SELECT count(*) FROM \"tblDetalhesCFOPs\""), 0);
  // A failure inside a savepoint that nobody goes back from is not committed.
  sessão->iniciar();
  sessão->pontoSalvamento("documento");
  QVERIFY(!recusada().ok());
  try {
    sessão->confirmar();
    QFAIL("a failed transaction was committed");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrInvalidOperation));
  }
  QVERIFY(!sessão->emTransação());
}

void TestPg::contribuintesDiferentesNaoEsperam() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  const QString uri = bancoAtual();
  auto banco_a = abrir(uri);
  auto banco_b = abrir(uri);
  auto a = banco_a->abrirSessão(temp_);
  const std::vector<std::int32_t> nros = Cabeçalhos(*temp_);
  const auto ie_de = [&](std::int32_t nro) { return temp_->scalar("SELECT IE FROM tblQUR WHERE NroQUR = ?", {nro}).toString(); };
  const std::int32_t de_a = nros.front();
  const auto outro = std::find_if(nros.begin(), nros.end(), [&](std::int32_t n) { return ie_de(n) != ie_de(de_a); });
  QVERIFY(outro != nros.end());
  // A is in the middle of a document: its lock, its taxpayer and header
  // rows, not committed.
  a->iniciar();
  a->bloquearDocumento(ie_de(de_a), temp_->scalar("SELECT Ref1 FROM tblQUR WHERE NroQUR = ?", {de_a}).toDate());
  a->copiarContribuinte(ie_de(de_a), QDate::currentDate());
  a->pontoSalvamento("documento");
  a->copiarTabela(schema::CopyOf("tblPagamento"), de_a, a->copiarCabeçalho(de_a));
  // B imports a document of another taxpayer meanwhile, without waiting.
  QElapsedTimer relógio;
  relógio.start();
  QVERIFY(importar(banco_b, {*outro}).ok());
  QVERIFY2(relógio.elapsed() < 3000, qPrintable(QString::number(relógio.elapsed())));
  a->liberarPonto("documento");
  a->confirmar();
  auto pg = Conectar(uri);
  QCOMPARE(Número(*pg, "SELECT count(*) FROM \"tblQUR\""), 2);
  QCOMPARE(Número(*pg, "SELECT count(*) FROM \"tblContribuinte\""), 2);
}

void TestPg::contribuinteRecusadoPeloPrograma() {
  EXIGIR_SERVIDOR();
  const QString uri = bancoAtual();
  const QString pasta = dir_.filePath(QStringLiteral("programa"));
  QVERIFY(QDir().mkpath(pasta));
  const QString prf = pasta + QStringLiteral("/arquivo.prf");
  const test::ProcessResult gerado = test::Run(test::ProgramPath(QStringLiteral("orlan-prf-gen")),
                                               {"--output", prf, "--taxpayers", "3", "--months", "2", "--rows", "30"});
  QVERIFY2(gerado.exit_code == 0, qPrintable(gerado.err));
  // A clerk without the right to add taxpayers: the server's refusal on the
  // line under the system's message, an error's status, nothing kept.
  const QString papel = QStringLiteral("sem_cadastro_%1").arg(QCoreApplication::applicationPid());
  const std::string escrivão = QuoteIdentifier(papel.toStdString());
  auto admin = Conectar(uri);
  admin->executarScript("CREATE ROLE " + escrivão + " LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA "
                        "public TO " + escrivão + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + escrivão +
                        "; REVOKE INSERT ON \"tblContribuinte\" FROM " + escrivão);
  QString como_escrivão = uri;
  como_escrivão.replace(QStringLiteral("user=orlan"), QStringLiteral("user=") + papel);
  const test::ProcessResult recusada =
      test::Run(test::ProgramPath(QStringLiteral("orlan-import")), {"--db", como_escrivão, "--component-dir", pasta, prf});
  QVERIFY2(recusada.exit_code == 4 && recusada.out.contains(QStringLiteral("!\nErro 3027: ")),
           qPrintable(QString::number(recusada.exit_code) + recusada.out + recusada.err));
  QCOMPARE(Número(*admin, "SELECT count(*) FROM \"tblQUR\""), 0);
}

void TestPg::direitosDoEscrivao() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  // The office guide's own rights script and owner's GRANT, as written there
  // (the roles' names made this run's, the database this test's): an owner
  // that makes the tables, clerks that may read, add, delete a replaced
  // return and call the log's function, and nothing else.
  const QString texto = QString::fromUtf8(test::ReadFile(QStringLiteral(ORLAN_SOURCE_DIR "/docs/shared-database.md")));
  const QRegularExpressionMatch script = QRegularExpression(QStringLiteral("```sql\n(.*?)```"),
                                                            QRegularExpression::DotMatchesEverythingOption)
                                             .match(texto);
  const QRegularExpressionMatch concessão = QRegularExpression(QStringLiteral("-c '(GRANT [^']*)'")).match(texto);
  QVERIFY(script.hasMatch() && concessão.hasMatch());
  const QString uri = test::PgNovoBanco();
  const QString sufixo = QStringLiteral("_%1").arg(QCoreApplication::applicationPid());
  const auto deste = [&](QString sql) {
    static const QRegularExpression papéis(QStringLiteral("\\b(orlan_dono|orlan_importador|ana|bruno)\\b"));
    sql.replace(papéis, "\\1" + sufixo);
    const std::string banco = QuoteIdentifier(QUrl(uri).path().mid(1).toStdString());
    sql.replace(QRegularExpression(QStringLiteral("\\bDATABASE orlan\\b")), "DATABASE " + QString::fromStdString(banco));
    return sql.toStdString();
  };
  const auto como = [&](const QString& papel) {
    QString u = uri;
    return u.replace(QStringLiteral("user=orlan"), QStringLiteral("user=") + papel + sufixo);
  };
  auto admin = Conectar(uri);
  admin->executarScript(deste(script.captured(1)));
  const test::ProcessResult criado =
      test::Run(test::ProgramPath(QStringLiteral("orlan-newdb")), {como("orlan_dono"), "--ref-limit", "2031"});
  QVERIFY2(criado.exit_code == 0, qPrintable(criado.err));
  Conectar(como("orlan_dono"))->executarScript(deste(concessão.captured(1)));
  // A whole run as the clerk: the batch needs no right beyond these (no
  // temporary table), so it takes a few round trips, not some per return.
  auto banco_atual = abrir(como("ana"));
  const ContagemBanco antes = banco_atual->contagem();
  const std::vector<std::int32_t> chaves = Cabeçalhos(*temp_);
  ResumoImportação resumo;
  QVERIFY(importar(banco_atual, chaves, &resumo).ok());
  QCOMPARE(resumo.importados, int(chaves.size()));
  QVERIFY2(banco_atual->contagem().idasEVoltas - antes.idasEVoltas <= 12, "a round trip per document");
  const QString d = test::Diferenças(*temp_, *admin);
  QVERIFY2(d.isEmpty(), qPrintable(d));
  QCOMPARE(Número(*admin,
                  "SELECT count(*) FROM \"tblHistóricoImportação\" WHERE \"Resultado\" = 'importado' "
                  "AND \"Login\" = $1",
                  {QStringLiteral("ana") + sufixo}),
           qlonglong(chaves.size()));
  // A return the clerk deletes by hand leaves a line with the clerk's login.
  auto pg_ana = Conectar(como("ana"));
  const qlonglong apagado = Número(*admin, "SELECT max(\"NroQUR\") FROM \"tblQUR\"");
  pg_ana->executar("DELETE FROM \"tblQUR\" WHERE \"NroQUR\" = $1", {apagado});
  const PgResultado linha = pg_ana->executar(
      "SELECT \"Login\" FROM \"tblHistóricoImportação\" WHERE \"Resultado\" = 'apagado' AND \"NroQURAnterior\" = $1",
      {apagado});
  QCOMPARE(linha.valor(0, 0).toString(), QStringLiteral("ana") + sufixo);
  // The program replaces the others (archiving each), and brings one back.
  const QStringList importar = {"--db", como("ana"), "--component-dir", dir_.filePath(QStringLiteral("ana"))};
  const QString programa = test::ProgramPath(QStringLiteral("orlan-import"));
  const test::ProcessResult substituídas =
      test::Run(programa, importar + QStringList{"--overwrite", "yes", dir_.filePath(QStringLiteral("gerado.prf"))});
  QVERIFY2(substituídas.exit_code == 0, qPrintable(substituídas.out + substituídas.err));
  const test::ProcessResult histórico = test::Run(programa, {"--db", como("ana"), "--history", "1"});
  const QString último = histórico.out.section(QLatin1Char('\n'), 0, 0);
  const QString id = último.section(QLatin1Char('\t'), 11, 11);
  QVERIFY2(id.toLongLong() > 0, qPrintable(id));
  const test::ProcessResult restaurada =
      test::Run(programa, importar + QStringList{"--restore", id, "--overwrite", "yes"});
  QVERIFY2(restaurada.exit_code == 0, qPrintable(restaurada.out + restaurada.err));
  // Nothing more: no write on the log, no other delete, no sequence.
  for (const char* recusado : {"INSERT INTO \"tblHistóricoImportação\" (\"Execução\", \"Resultado\") "
                               "VALUES ('x', 'falhou')",
                               "UPDATE \"tblHistóricoImportação\" SET \"Usuário\" = 'x'",
                               "DELETE FROM \"tblPagamento\"", "DELETE FROM \"tblArquivamento\"",
                               "SELECT nextval('\"tblQUR_NroQUR_seq\"')"}) {
    try {
      pg_ana->executarScript(recusado);
      QFAIL(recusado);
    } catch (const DbError& erro) {
      QVERIFY2(erro.number() == kErrReadOnly, recusado);
    }
  }
}

void TestPg::ocorrenciasELimite() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  const QString uri = bancoAtual(QStringLiteral("2040"));
  auto banco = abrir(uri);
  auto sessão = banco->abrirSessão(temp_);
  const std::int32_t nro = Cabeçalhos(*temp_).front();
  sessão->iniciar();
  const std::int32_t novo = sessão->copiarCabeçalho(nro);
  const SessãoCópia::Ocorrências o = sessão->copiarOcorrências(nro, novo);
  sessão->confirmar();
  QCOMPARE(o.linhas, int(temp_->scalar("SELECT count(*) FROM \"tblOcorrências\" WHERE NroQUR = ?", {nro}).toLongLong()));
  QVERIFY(o.linhas > 0);
  QCOMPARE(o.últimoCódigoTemp,
           std::int32_t(temp_->scalar("SELECT max(\"Código\") FROM \"tblOcorrências\" WHERE NroQUR = ?", {nro}).toLongLong()));
  auto pg = Conectar(uri);
  QCOMPARE(o.últimoCódigoNovo, std::int32_t(Número(*pg, "SELECT max(\"Código\") FROM \"tblOcorrências\"")));
  for (const schema::TableCopy& r : schema::OccurrenceRegisterCopies()) {
    const std::string t = Q(r.table);
    const qlonglong no_arquivo = temp_->scalar("SELECT count(*) FROM " + t + " x JOIN \"tblOcorrências\" o ON o.\"Código\" = "
                                               "x.\"Código\" WHERE o.NroQUR = ?", {nro}).toLongLong();
    const auto achado = o.registros.find(std::string(r.table));
    QCOMPARE(achado == o.registros.end() ? 0 : qlonglong(achado->second), no_arquivo);
    QCOMPARE(Número(*pg, "SELECT count(*) FROM " + t), no_arquivo);
  }
  // tblPerola: its value, a Null, no row.
  QCOMPARE(banco->refLimite().value().toString(), QStringLiteral("2040"));
  pg->executar("UPDATE \"tblPerola\" SET \"RefLimite\" = NULL");
  QVERIFY(banco->refLimite().has_value());
  QVERIFY(banco->refLimite()->isNull());
  pg->executar("DELETE FROM \"tblPerola\"");
  QVERIFY(!banco->refLimite().has_value());
  // orlan-import --ref-limit: a row where there was none, then a new year in it.
  for (const char* ano : {"2041", "2042"}) {
    const test::ProcessResult r = test::Run(test::ProgramPath(QStringLiteral("orlan-import")), {"--db", uri, "--ref-limit", ano});
    QVERIFY2(r.exit_code == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(QStringLiteral("RefLimite %1 (antes: %2)").arg(ano, ano == QLatin1String("2041") ? "nenhum" : "2041")),
             qPrintable(r.out));
  }
  QCOMPARE(Número(*pg, "SELECT count(*) FROM \"tblPerola\""), 1);
  QCOMPARE(banco->refLimite().value().toString(), QStringLiteral("2042"));
  // Closed: every later call says so.
  banco->fechar();
  QVERIFY(!banco->aberto());
  try {
    banco->refLimite();
    QFAIL("a closed database answered");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrClosed));
  }
  try {
    sessão->iniciar();
    QFAIL("a session of a closed database began a transaction");
  } catch (const DbError& e) {
    QCOMPARE(e.number(), int(kErrClosed));
  }
}

// The connection's work counters: every round trip, statement and commit of
// its sessions, and nothing for a transaction rolled back.
void TestPg::contagemDoTrabalho() {
  EXIGIR_SERVIDOR();
  fazerTemp();
  auto banco = abrir(bancoAtual());
  const ContagemBanco início = banco->contagem();
  {
    auto sessão = banco->abrirSessão(temp_);
    sessão->iniciar();
    sessão->copiarCabeçalho(Cabeçalhos(*temp_).front());
    sessão->confirmar();
    sessão->iniciar();
    sessão->copiarCabeçalho(Cabeçalhos(*temp_).back());
    sessão->desfazer();
  }
  auto outra = banco->abrirSessão(temp_);
  outra->iniciar();
  outra->confirmar();
  const ContagemBanco fim = banco->contagem();
  QCOMPARE(fim.commits - início.commits, 2);
  QVERIFY(fim.idasEVoltas - início.idasEVoltas >= 6);
  QVERIFY(fim.comandos - início.comandos >= fim.idasEVoltas - início.idasEVoltas);
}

#endif  // Q_MOC_RUN

QTEST_GUILESS_MAIN(TestPg)
#include "test_pg.moc"
