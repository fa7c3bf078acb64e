// The command-line programs as the acceptance scripts run them: the built
// programs as child processes, real files, their output and exit statuses.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "support/test_support.h"
#endif

using namespace orlan;

namespace {

const QString kCfop = QStringLiteral("CFOP|5102|100|100|18|0|0|0|0|0|0");

// How a child process is started beyond its arguments.
struct Ambiente {
  QString pasta;        // working folder; empty: the test's own
  QString saída;        // file that receives standard output; empty: captured
  QByteArray entrada;   // written to standard input, which then stays open until the end
  bool sem_tela = false;  // no display at all, as over ssh
};

// The permission bits of `path`.
int Modo(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The options the user guide's table lists under the heading `título`.
QStringList OpçõesDoGuia(const QString& título) {
  QFile guia(QStringLiteral(ORLAN_SOURCE_DIR "/docs/user-guide.md"));
  if (!guia.open(QIODevice::ReadOnly)) return {};
  const QString texto = QString::fromUtf8(guia.readAll());
  const qsizetype início = texto.indexOf("\n## " + título + '\n');
  const QString seção = texto.mid(início, texto.indexOf("\n## ", início + 1) - início);
  QStringList opções;
  static const QRegularExpression linha(QStringLiteral("^\\| `(--[a-z-]+)"), QRegularExpression::MultilineOption);
  for (auto m = linha.globalMatch(seção); m.hasNext();) opções << m.next().captured(1);
  return opções;
}

test::ProcessResult Rodar(const QString& program, const QStringList& args, const Ambiente& ambiente) {
  QProcess p;
  if (!ambiente.pasta.isEmpty()) p.setWorkingDirectory(ambiente.pasta);
  if (!ambiente.saída.isEmpty()) p.setStandardOutputFile(ambiente.saída);
  if (ambiente.entrada.isEmpty()) p.setStandardInputFile(QProcess::nullDevice());
  if (ambiente.sem_tela) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    env.insert("QT_QPA_PLATFORM", "xcb");
    p.setProcessEnvironment(env);
  }
  p.start(program, args);
  test::ProcessResult r;
  if (!p.waitForStarted()) return r;
  if (!ambiente.entrada.isEmpty()) p.write(ambiente.entrada);
  p.waitForFinished(120000);
  r.crashed = p.exitStatus() != QProcess::NormalExit;
  r.exit_code = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

}  // namespace

class TestCli : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();

  void helpAndVersionOfEveryProgram();
  void unknownOptionOrMissingValueOfEveryProgram();
  void generatorKeepsAnExistingFile();
  void listPrintsColumnsInOrder();
  void importAllThenOverwriteAnswers_data();
  void importAllThenOverwriteAnswers();
  void selectAndReference();
  void listShowsTheSelection();
  void unwritableOutputIsAnError();
  void terminalQuestionAsksUntilAnswered();
  void rejectedAndMissingFiles();
  void databaseFromSettingAndErrors();
  void emptyListSaysWhy();
  void dryRunWritesNothing();
  void signalEndsTheRunAsCancel_data();
  void signalEndsTheRunAsCancel();
  void desktopChecksTheDatabaseBeforeSaving();

 private:
  test::ProcessResult Import(QStringList args);
  qlonglong Count(const QString& table) { return test::Count(*test::OpenExisting(db_), table); }
  // Every return of the database at `path`, "IE|Ref1:" and its row count in
  // each detail and register table, in IE and Ref1 order.
  static QStringList Retornos(const QString& path);

  QTemporaryDir dir_;
  QString program_;
  QString amostra_;
  QString db_;
  int n_ = 0;
};

void TestCli::initTestCase() {
  QVERIFY(dir_.isValid());
  test::IsolateSettings(dir_.filePath("settings"));
  program_ = test::ProgramPath("orlan-import");
  QVERIFY2(QFile::exists(program_), qPrintable(program_));
  amostra_ = dir_.filePath("amostra.prf");
  // Listed by the IE's last digit: 5 before 6, then NroQUR.
  test::WriteFile(amostra_, test::ArquivoPrf({test::LinhaContribuinte("300000000016", "Gama & Cia"),
                                              test::LinhaQur("300000000016", "01", "03/2006"), kCfop,
                                              test::LinhaContribuinte("110042490115", "Comércio D'Ávila Ltda"),
                                              test::LinhaQur("110042490115", "01", "03/2006"), kCfop, kCfop,
                                              test::LinhaQur("110042490115", "01", "04/2006"), kCfop}));
}

void TestCli::init() {
  db_ = dir_.filePath(QStringLiteral("atual%1.db").arg(++n_));
  test::CreateCurrentDatabase(db_);
}

test::ProcessResult TestCli::Import(QStringList args) {
  args.prepend(dir_.filePath(QStringLiteral("componente%1").arg(n_)));
  args.prepend(QStringLiteral("--component-dir"));
  return test::Run(program_, args);
}

void TestCli::helpAndVersionOfEveryProgram() {
  for (const QString name : {"orlan-import", "orlan-newdb", "orlan-prf-gen", "orlan"}) {
    const QString program = test::ProgramPath(name);
    QVERIFY2(QFile::exists(program), qPrintable(program));
    for (const QString option : {"-h", "--help"}) {
      // Run where a created file would show: "-h" used to become a database.
      // No display is needed to read the usage.
      QTemporaryDir empty;
      const test::ProcessResult r = Rodar(program, {option}, {empty.path(), {}, {}, true});
      QVERIFY2(r.exit_code == 0, qPrintable(name + ' ' + option + ": " + r.err));
      QVERIFY2(r.out.startsWith("Uso: " + name + ' '), qPrintable(r.out));
      QVERIFY(r.out.contains("--version"));
      QCOMPARE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
    const test::ProcessResult v = Rodar(program, {"--version"}, {{}, {}, {}, true});
    QCOMPARE(v.exit_code, 0);
    // What the user guide lists is what the program takes.
    const QString título = name == "orlan" ? "The window: `orlan`" : "The command line: `orlan-import`";
    if (name == "orlan" || name == "orlan-import") {
      const QStringList opções = OpçõesDoGuia(título);
      QVERIFY(opções.size() > 5);
      const QString ajuda = test::Run(program, {"--help"}).out;
      for (const QString& o : opções) {
        QVERIFY2(ajuda.contains(o + ' ') || ajuda.contains(o + '\n'), qPrintable(name + ' ' + o));
      }
    }
    QVERIFY2(QRegularExpression("^" + name + " \\d+\\.\\d+\\.\\d+\n$").match(v.out).hasMatch(), qPrintable(v.out));
    if (name != "orlan-prf-gen") QVERIFY(test::Run(program, {"--help"}).out.contains("postgresql://"));
  }
}

void TestCli::unknownOptionOrMissingValueOfEveryProgram() {
  struct Caso {
    QString program;
    QStringList args;
    QString named;  // the option the message must name
  };
  const QList<Caso> cases = {
      {"orlan-import", {"--bogus", amostra_}, "opção desconhecida: --bogus"},
      {"orlan-import", {"-x", amostra_}, "opção desconhecida: -x"},
      {"orlan-import", {amostra_, "--ref"}, "--ref pede um valor"},
      {"orlan-import", {"--list=sim", amostra_}, "--list não aceita valor"},
      {"orlan-import", {}, "falta o ARQUIVO"},
      {"orlan-import", {"a.prf", "b.prf"}, "um só ARQUIVO, não 2"},
      {"orlan-import", {"--overwrite", "maybe", amostra_}, "--overwrite deve ser ask, yes, no ou cancel"},
      {"orlan-import", {"--ref", "13/2006", amostra_}, "--ref deve ser MM/AAAA"},
      {"orlan-import", {"--ref", "3/2006", amostra_}, "--ref deve ser MM/AAAA"},
      {"orlan-import", {"--select", "", amostra_}, "--select: IE vazia"},
      {"orlan-newdb", {"novo.db", "--bogus"}, "opção desconhecida: --bogus"},
      {"orlan-newdb", {"novo.db", "--ref-limit"}, "--ref-limit pede um valor"},
      {"orlan-prf-gen", {"--output", "novo.prf", "--bogus", "1"}, "opção desconhecida: --bogus"},
      {"orlan-prf-gen", {"--output"}, "--output pede um valor"},
      {"orlan-prf-gen", {"--taxpayers", "2"}, "falta --output ARQUIVO"},
      {"orlan-prf-gen", {"--output", "novo.prf", "--start", "13/2006"}, "o mês inicial deve ser de 01 a 12"},
      {"orlan", {"--bogus"}, "opção desconhecida: --bogus"},
      {"orlan", {"--db"}, "--db pede um valor"},
  };
  for (const Caso& c : cases) {
    QTemporaryDir empty;
    const test::ProcessResult r = Rodar(test::ProgramPath(c.program), c.args, {empty.path(), {}, {}});
    const QString what = c.program + ' ' + c.args.join(' ');
    QVERIFY2(r.exit_code == 64, qPrintable(what + ": " + QString::number(r.exit_code)));
    QVERIFY2(r.err.contains(c.named), qPrintable(what + ": " + r.err));
    QVERIFY2(r.err.contains("Uso: " + c.program), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  }
}

void TestCli::generatorKeepsAnExistingFile() {
  const QString program = test::ProgramPath("orlan-prf-gen");
  const QString file = dir_.filePath("existente.prf");
  test::WriteFile(file, "antigo\n");
  const test::ProcessResult kept = test::Run(program, {"--output", file, "--taxpayers", "1"});
  QCOMPARE(kept.exit_code, 1);
  QVERIFY2(kept.err.contains("já existe") && kept.err.contains("--force"), qPrintable(kept.err));
  QCOMPARE(test::ReadFile(file), QByteArray("antigo\n"));

  QCOMPARE(test::Run(program, {"--output", file, "--taxpayers", "1", "--force"}).exit_code, 0);
  QVERIFY(test::ReadFile(file).startsWith("PRF|"));
}

void TestCli::listPrintsColumnsInOrder() {
  const test::ProcessResult r = Import({"--db", db_, "--list", amostra_});
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(Modo(dir_.filePath(QStringLiteral("componente%1").arg(n_))), 0700);  // made by --component-dir
  QCOMPARE(r.out, QStringLiteral("110042490115\tComércio D'Ávila Ltda\t03/2006\t2\n"
                                 "110042490115\tComércio D'Ávila Ltda\t04/2006\t3\n"
                                 "300000000016\tGama & Cia\t03/2006\t1\n"));
  QCOMPARE(Count("tblQUR"), 0);
  QCOMPARE(Count("tblContribuinte"), 0);

  const test::ProcessResult filtered = Import({"--db", db_, "--list", "--ref", "04/2006", amostra_});
  QCOMPARE(filtered.exit_code, 0);
  QCOMPARE(filtered.out, QStringLiteral("110042490115\tComércio D'Ávila Ltda\t04/2006\t3\n"));

  const test::ProcessResult none = Import({"--db", db_, "--list", "--ref", "01/2001", amostra_});
  QCOMPARE(none.exit_code, 3);
  QVERIFY(none.out.isEmpty());
}

void TestCli::importAllThenOverwriteAnswers_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<int>("status");
  QTest::addColumn<int>("returns_replaced");  // of the 3 already there
  QTest::newRow("yes") << "yes" << 0 << 3;
  QTest::newRow("no") << "no" << 0 << 0;
  QTest::newRow("cancel") << "cancel" << 1 << 0;
  QTest::newRow("ask without a terminal") << "ask" << 1 << 0;
}

void TestCli::importAllThenOverwriteAnswers() {
  QFETCH(QString, answer);
  QFETCH(int, status);
  QFETCH(int, returns_replaced);

  const test::ProcessResult first = Import({"--db", db_, amostra_});
  QCOMPARE(first.exit_code, 0);
  QVERIFY(first.out.contains("[Sucesso!] A Importação foi concluída com sucesso.\n"));
  QVERIFY(first.out.contains("Resumo: 3 importado(s), 0 substituído(s)"));
  QVERIFY(!first.out.contains("[Atenção!]"));  // no question
  QCOMPARE(Count("tblQUR"), 3);
  QCOMPARE(Count("tblDetalhesCFOPs"), 4);
  auto db = test::OpenExisting(db_);
  const qlonglong max_before = db->scalar("SELECT max(NroQUR) FROM tblQUR").toLongLong();
  db.reset();

  const test::ProcessResult again = Import({"--db", db_, "--overwrite", answer, amostra_});
  QVERIFY(!again.crashed);
  QVERIFY2(again.exit_code == status, qPrintable(again.out + again.err));
  // Every question is printed with its title; cancel stops at the first.
  const int questions = again.out.count("[Atenção!] A Referência: ");
  QCOMPARE(questions, status == 1 ? 1 : 3);
  QCOMPARE(again.out.contains("[Sucesso!]"), status == 0);
  if (answer == "ask") QVERIFY(again.out.contains("não há terminal"));

  QCOMPARE(Count("tblQUR"), 3);
  QCOMPARE(Count("tblDetalhesCFOPs"), 4);
  db = test::OpenExisting(db_);
  QCOMPARE(db->scalar("SELECT count(*) FROM tblQUR WHERE NroQUR > ?", {max_before}).toLongLong(),
           qlonglong(returns_replaced));
}

void TestCli::selectAndReference() {
  // Every row of every IE named, with no reference typed: all three returns;
  // with one: that month's.
  const test::ProcessResult both = Import({"--db", db_, "--select", "110042490115,300000000016", amostra_});
  QCOMPARE(both.exit_code, 0);
  QCOMPARE(Count("tblQUR"), 3);
  init();
  const test::ProcessResult by_ref =
      Import({"--db", db_, "--ref", "04/2006", "--select", "110042490115,300000000016", amostra_});
  QCOMPARE(by_ref.exit_code, 0);
  auto db = test::OpenExisting(db_);
  QCOMPARE(db->scalar("SELECT count(*) FROM tblQUR WHERE IE = '110042490115'").toLongLong(), 1);
  QCOMPARE(Count("tblQUR"), 1);
}

void TestCli::listShowsTheSelection() {
  const test::ProcessResult one = Import({"--db", db_, "--list", "--select", "300000000016", amostra_});
  QCOMPARE(one.exit_code, 0);
  QCOMPARE(one.out, QStringLiteral("300000000016\tGama & Cia\t03/2006\t1\n"));

  const test::ProcessResult partly = Import({"--db", db_, "--list", "--select", "999,110042490115", amostra_});
  QCOMPARE(partly.exit_code, 0);
  QCOMPARE(partly.out.count('\n'), 2);
  QVERIFY(partly.err.contains("IE 999 não está na lista"));

  const test::ProcessResult none = Import({"--db", db_, "--list", "--select", "999", amostra_});
  QCOMPARE(none.exit_code, 3);
  QVERIFY(none.out.isEmpty());
  QVERIFY(none.err.contains("IE 999 não está na lista"));
  QCOMPARE(Count("tblQUR"), 0);

  // IEs in any letter case, as the databases compare them.
  const QString letras = dir_.filePath("letras.prf");
  test::WriteFile(letras, test::ArquivoPrf({test::LinhaContribuinte("ab12c", "Letra Ltda"),
                                            test::LinhaQur("ab12c", "01", "03/2006"), kCfop}));
  const test::ProcessResult caixa = Import({"--db", db_, "--list", "--select", "AB12C", letras});
  QCOMPARE(caixa.exit_code, 0);
  QCOMPARE(caixa.out, QStringLiteral("ab12c\tLetra Ltda\t03/2006\t1\n"));
  QVERIFY2(caixa.err.isEmpty(), qPrintable(caixa.err));
}

void TestCli::unwritableOutputIsAnError() {
  const QStringList base = {"--component-dir", dir_.filePath("componente-saida"), "--db", db_};
  const test::ProcessResult full_list = Rodar(program_, base + QStringList{"--list", amostra_}, {{}, "/dev/full", {}});
  QCOMPARE(full_list.exit_code, 4);
  QVERIFY2(full_list.err.contains("saída padrão não pôde ser gravada"), qPrintable(full_list.err));

  // The import itself is not cut short by its output: every return is there.
  const test::ProcessResult full_import = Rodar(program_, base + QStringList{amostra_}, {{}, "/dev/full", {}});
  QCOMPARE(full_import.exit_code, 4);
  QCOMPARE(Count("tblQUR"), 3);

  // A reader that is gone before the first byte: the write fails with EPIPE
  // instead of the signal killing the program.
  int fds[2];
  QVERIFY(::pipe(fds) == 0);
  ::close(fds[0]);
  QProcess p;
  p.setStandardInputFile(QProcess::nullDevice());
  p.setChildProcessModifier([fd = fds[1]] { ::dup2(fd, STDOUT_FILENO); });
  p.start(program_, base + QStringList{"--overwrite", "no", amostra_});
  QVERIFY(p.waitForFinished(120000));
  ::close(fds[1]);
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 4);
  QVERIFY(p.readAllStandardError().contains("não pôde ser gravada"));
}

void TestCli::terminalQuestionAsksUntilAnswered() {
  // A terminal for standard input: script(1) runs the program on a pty.
  const QString script = QStandardPaths::findExecutable("script");
  if (script.isEmpty()) QSKIP("script(1) is not installed");
  QCOMPARE(Import({"--db", db_, amostra_}).exit_code, 0);
  auto quote = [](const QString& s) { return '\'' + s + '\''; };
  const QString command = QStringList{quote(program_), "--db", quote(db_), "--component-dir",
                                      quote(dir_.filePath("componente-pty")), quote(amostra_)}
                              .join(' ');
  // An empty line and an unknown word are asked again; "s!" answers Yes for
  // this return and the two after it.
  const test::ProcessResult r =
      Rodar(script, {"-q", "-e", "-c", command, "/dev/null"}, {{}, {}, QByteArray("\ntalvez\ns!\n")});
  QVERIFY2(r.exit_code == 0, qPrintable(r.out + r.err));
  QCOMPARE(r.out.count("[Atenção!] A Referência: "), 1);
  QVERIFY(r.out.contains("Nenhuma resposta. Responda s = Sim, n = Não, c = Cancelar"));
  QVERIFY(r.out.contains("Resposta não aceita: \"talvez\". Responda s = Sim"));
  QVERIFY(r.out.contains("Resumo: 0 importado(s), 3 substituído(s), 0 ignorado(s)"));
  QCOMPARE(Count("tblQUR"), 3);
  // Standard error is the terminal too: the check's share and the document.
  QVERIFY2(QRegularExpression("Verificando o arquivo\\.\\.\\. +\\d+%").match(r.out).hasMatch(), qPrintable(r.out));
  QVERIFY2(r.out.contains("] documento 1 de 3") && r.out.contains("] documento 3 de 3"), qPrintable(r.out));
}

void TestCli::rejectedAndMissingFiles() {
  const QString ruim = dir_.filePath("ruim.prf");
  test::WriteFile(ruim, test::ArquivoPrf({test::LinhaContribuinte("1", "X"), QStringLiteral("QUR|sem-campos")}));
  const test::ProcessResult rejected = Import({"--db", db_, ruim});
  QCOMPARE(rejected.exit_code, 2);
  QVERIFY(rejected.out.startsWith("[Atenção!] "));
  QVERIFY(!rejected.out.contains("Resumo"));
  QCOMPARE(Count("tblContribuinte"), 0);
  QCOMPARE(Import({"--db", db_, "--list", ruim}).exit_code, 2);

  // The control's message, once: the second dialog is the user's Cancel.
  const test::ProcessResult missing = Import({"--db", db_, dir_.filePath("nao-existe.prf")});
  QCOMPARE(missing.exit_code, 2);
  QCOMPARE(missing.out, QStringLiteral("[Atenção!] O nome do arquivo não existe!\n\n"
                                       "Selecione um arquivo existente para a importação do arquivo Pré-formatado!\n"));

  // Each other reason a file cannot be checked has its own message, also for
  // a network path ("//…", copied to the component folder first).
  const QString pasta = dir_.filePath("pasta.prf");
  QVERIFY(QDir().mkpath(pasta));
  const QString uma = dir_.filePath("uma-falha.prf");
  test::WriteFile(uma, test::ArquivoPrf({test::LinhaContribuinte("1", "X"), test::LinhaQur("1", "01", "13/2006"), kCfop}));
  const QList<QPair<QString, QString>> casos = {
      {pasta, "é uma pasta, não um arquivo!"},
      {'/' + pasta, "é uma pasta, não um arquivo!"},
      {'/' + dir_.filePath("nao-existe.prf"), "O nome do arquivo não existe!"},
      {"//proc/self/mem", "não pôde ser copiado para"},  // a read error
      {uma, "(1 falha)."},
  };
  for (const auto& [arquivo, dito] : casos) {
    const test::ProcessResult r = Import({"--db", db_, arquivo});
    QVERIFY2(r.exit_code == 2 && r.out.contains(dito), qPrintable(arquivo + ": " + r.out + r.err));
  }
  // Bytes that are not UTF-8 in the name, given as they are.
  std::fclose(std::fopen(QFile::encodeName(dir_.path() + "/n").append("\xe9.prf").constData(), "w"));
  const QString com_latin1 = "exec \"$0\" --db \"$1\" \"$(printf '%s/n\\351.prf' \"$2\")\"";
  const test::ProcessResult latin = Rodar("sh", {"-c", com_latin1, program_, db_, dir_.path()}, {});
  QVERIFY2(latin.exit_code == 2 && latin.out.contains("não são UTF-8"), qPrintable(latin.out + latin.err));
  // A link planted where the network copy goes is replaced, never written through.
  const QString componente = dir_.filePath(QStringLiteral("componente%1").arg(n_));
  QVERIFY(QFile::link(dir_.filePath("alvo/nada.prf"), componente + "/Prefor_Qur.trm"));
  const test::ProcessResult rede = Import({"--db", db_, "--list", '/' + amostra_});
  QVERIFY2(rede.exit_code == 0 && rede.out.count('\n') == 3, qPrintable(rede.out + rede.err));
  QVERIFY(!QFileInfo(componente + "/Prefor_Qur.trm").isSymLink() && !QFileInfo::exists(dir_.filePath("alvo")));
  QCOMPARE(Modo(componente + "/Prefor_Qur.trm"), 0600);
}

void TestCli::databaseFromSettingAndErrors() {
  // No --db: the "DbAtual" setting. --db holds for its own run only.
  test::WriteDbAtual(db_);
  const QString other = dir_.filePath("outro.db");
  test::CreateCurrentDatabase(other);
  QCOMPARE(Import({"--db", other, amostra_}).exit_code, 0);
  QCOMPARE(test::Count(*test::OpenExisting(other), "tblQUR"), 3);
  QCOMPARE(Count("tblQUR"), 0);
  QCOMPARE(QSettings("Selmar", "Selmar").value("DB/DbAtual").toString(), db_);
  QCOMPARE(Import({"--select", "300000000016", amostra_}).exit_code, 0);
  QCOMPARE(Count("tblQUR"), 1);

  // A current database that cannot be opened ends the run with an error.
  const test::ProcessResult absent = Import({"--db", dir_.filePath("nao-existe.db"), amostra_});
  QCOMPARE(absent.exit_code, 4);
  QVERIFY(absent.out.contains("nao-existe.db"));
  const QString not_db = dir_.filePath("texto.db");
  test::WriteFile(not_db, "isto não é um banco de dados");
  QCOMPARE(Import({"--db", not_db, amostra_}).exit_code, 4);
}

void TestCli::desktopChecksTheDatabaseBeforeSaving() {
  const QString orlan = test::ProgramPath("orlan");
  test::WriteDbAtual(db_);
  const QString png = dir_.filePath("janela.png");
  const QString texto = dir_.filePath("texto.db");
  test::WriteFile(texto, "isto não é um banco de dados");
  const QStringList ruins = {dir_.filePath("nao-existe.db"), texto,
                             "postgresql://fiscal:segredo-123@127.0.0.1:1/selmar?password=outro-456"};
  for (const QString& ruim : ruins) {
    const test::ProcessResult r = test::Run(orlan, {"--db", ruim, "--screenshot", png});
    QVERIFY2(r.exit_code == 4, qPrintable(ruim + ": " + r.err));
    QVERIFY2(r.err.contains("O banco de dados atual não foi trocado"), qPrintable(r.err));
    QVERIFY(!r.err.contains("segredo-123") && !r.err.contains("outro-456"));
    QCOMPARE(QSettings("Selmar", "Selmar").value("DB/DbAtual").toString(), db_);
    QVERIFY(!QFile::exists(png));
  }

  const QString outro = dir_.filePath("outro-janela.db");
  test::CreateCurrentDatabase(outro);
  // The question cannot be drawn when the database holds none of the file's
  // returns: found before anything is imported, and said.
  const test::ProcessResult sem = test::Run(orlan, {"--db", outro, "--screenshot", png, "--screenshot-of", "question", amostra_});
  QVERIFY2(sem.exit_code == 3 && sem.err.contains("nenhuma declaração da lista está no banco atual"), qPrintable(sem.err));
  QCOMPARE(test::Count(*test::OpenExisting(outro), "tblQUR"), 0);
  QVERIFY(!QFile::exists(png));
  const QString pasta = dir_.filePath("componente-janela/nova");
  const test::ProcessResult ok = test::Run(orlan, {"--db", outro, "--component-dir", pasta, "--screenshot", png});
  QVERIFY2(ok.exit_code == 0, qPrintable(ok.err));
  QCOMPARE(Modo(pasta), 0700);
  QCOMPARE(QSettings("Selmar", "Selmar").value("DB/DbAtual").toString(), outro);
  QVERIFY(test::ReadFile(png).startsWith("\x89PNG\r\n\x1a\n"));
}

QStringList TestCli::Retornos(const QString& path) {
  QStringList counts;
  for (const char* t : {"tblPagamento", "tblDetalhesCFOPs", "tblDetalhesInterUFs", "tblZFM_ALC", "tblOcorrências",
                        "tblDIPAM", "tblRegistroExportação"}) {
    counts << QStringLiteral("(SELECT count(*) FROM \"%1\" d WHERE d.NroQUR = q.NroQUR)").arg(t);
  }
  for (const char* t : {"tblIEsRemetente", "tblIESubstituido", "tblIESubstituto", "tblRecibosCredito"}) {
    counts << QStringLiteral("(SELECT count(*) FROM \"%1\" r JOIN \"tblOcorrências\" o ON o.\"Código\" = r.\"Código\" "
                             "WHERE o.NroQUR = q.NroQUR)")
                  .arg(t);
  }
  const QString sql = QStringLiteral("SELECT group_concat(s, ';') FROM (SELECT q.IE || '|' || q.Ref1 || ':' || %1 AS s "
                                     "FROM tblQUR q ORDER BY q.IE, q.Ref1)")
                          .arg(counts.join(QStringLiteral(" || ',' || ")));
  const QString all = test::OpenExisting(path)->scalar(sql.toStdString()).toString();
  return all.isEmpty() ? QStringList() : all.split(';');
}

void TestCli::emptyListSaysWhy() {
  const QString sem = dir_.filePath("sem-declaracoes.prf");
  test::WriteFile(sem, test::ArquivoPrf({test::LinhaContribuinte("300000000016", "Gama & Cia")}));
  const test::ProcessResult none = Import({"--db", db_, "--list", sem});
  QVERIFY2(none.exit_code == 3, qPrintable(none.out + none.err));
  QVERIFY2(none.err.contains("o arquivo não tem declarações"), qPrintable(none.err));

  const test::ProcessResult month = Import({"--db", db_, "--ref", "05/2006", amostra_});
  QCOMPARE(month.exit_code, 3);
  QVERIFY2(month.err.contains("nenhuma declaração é da referência 05/2006"), qPrintable(month.err));

  test::OpenExisting(db_)->execute("DELETE FROM tblPerola");
  const test::ProcessResult sem_limite = Import({"--db", db_, "--list", amostra_});
  QCOMPARE(sem_limite.exit_code, 3);
  QVERIFY2(sem_limite.err.contains("não tem o ano limite de referência (tblPerola está vazia)"), qPrintable(sem_limite.err));

  // The current database's year limit hides returns after it.
  const QString antigo = dir_.filePath("limite2005.db");
  test::CreateCurrentDatabase(antigo, "2005");
  const test::ProcessResult limit = Import({"--db", antigo, "--list", amostra_});
  QCOMPARE(limit.exit_code, 3);
  QVERIFY2(limit.err.contains("as 3 declarações do arquivo são posteriores a 2005"), qPrintable(limit.err));

  // --ref-limit changes the limit of an existing database, and nothing else;
  // a database whose limit row is gone gets one.
  const test::ProcessResult mudou = test::Run(program_, {"--db", antigo, "--ref-limit", "2006"});
  QVERIFY2(mudou.exit_code == 0, qPrintable(mudou.err));
  QCOMPARE(mudou.out, antigo + ": RefLimite 2006 (antes: 2005)\n");
  QCOMPARE(Import({"--db", antigo, "--list", amostra_}).exit_code, 0);
  test::OpenExisting(antigo)->execute("DELETE FROM tblPerola");
  QCOMPARE(test::Run(program_, {"--db", antigo, "--ref-limit", "2005"}).out, antigo + ": RefLimite 2005 (antes: nenhum)\n");
  QCOMPARE(test::OpenExisting(antigo)->scalar("SELECT group_concat(RefLimite) FROM tblPerola").toString(), "2005");
  for (const QStringList& ruim : {QStringList{"--ref-limit", "26"}, {"--ref-limit", "2006", amostra_},
                                  {"--ref-limit", "2006", "--list"}, {"--ref-limit", "2006", "--history", "1"}}) {
    const test::ProcessResult r = test::Run(program_, QStringList{"--db", antigo} + ruim);
    QVERIFY2(r.exit_code == 64 && r.err.contains("--ref-limit"), qPrintable(ruim.join(' ') + ": " + r.err));
  }
  QCOMPARE(test::OpenExisting(antigo)->scalar("SELECT RefLimite FROM tblPerola").toString(), "2005");

  const QString misto = dir_.filePath("misto.prf");
  test::WriteFile(misto, test::ArquivoPrf({test::LinhaContribuinte("300000000016", "Gama & Cia"),
                                           test::LinhaQur("300000000016", "01", "12/2005"), kCfop,
                                           test::LinhaQur("300000000016", "01", "01/2006"), kCfop,
                                           test::LinhaQur("300000000016", "01", "02/2006"), kCfop}));
  const test::ProcessResult some = Import({"--db", antigo, "--list", misto});
  QCOMPARE(some.exit_code, 0);
  QCOMPARE(some.out, QStringLiteral("300000000016\tGama & Cia\t12/2005\t1\n"));
  QVERIFY2(some.err.contains("2 declarações posteriores a 2005 não aparecem na lista"), qPrintable(some.err));
}

void TestCli::dryRunWritesNothing() {
  QCOMPARE(Import({"--db", db_, "--select", "300000000016", amostra_}).exit_code, 0);
  const QStringList before = Retornos(db_);
  const test::ProcessResult r = Import({"--db", db_, "--dry-run", amostra_});
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QStringLiteral("110042490115\tComércio D'Ávila Ltda\t03/2006\t2\tnovo\n"
                                 "110042490115\tComércio D'Ávila Ltda\t04/2006\t3\tnovo\n"
                                 "300000000016\tGama & Cia\t03/2006\t1\texiste\n"));
  QCOMPARE(Retornos(db_), before);

  const test::ProcessResult one = Import({"--db", db_, "--dry-run", "--select", "110042490115", "--ref", "04/2006", amostra_});
  QCOMPARE(one.exit_code, 0);
  QCOMPARE(one.out, QStringLiteral("110042490115\tComércio D'Ávila Ltda\t04/2006\t3\tnovo\n"));
  const test::ProcessResult none = Import({"--db", db_, "--dry-run", "--select", "999", amostra_});
  QCOMPARE(none.exit_code, 3);
  QVERIFY(none.out.isEmpty());
  QCOMPARE(Retornos(db_), before);
}

void TestCli::signalEndsTheRunAsCancel_data() {
  QTest::addColumn<int>("signal");
  QTest::addColumn<int>("status");
  QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
  QTest::newRow("SIGINT") << int(SIGINT) << 130;
  QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
}

void TestCli::signalEndsTheRunAsCancel() {
  QFETCH(int, signal);
  QFETCH(int, status);
  // A file big enough for the import to take a while, and the whole import
  // of it to compare with.
  const QString grande = dir_.filePath("grande.prf");
  const QString inteiro = dir_.filePath("inteiro.db");
  if (!QFile::exists(inteiro)) {
    const test::ProcessResult gen = test::Run(test::ProgramPath("orlan-prf-gen"),
                                              {"--output", grande, "--taxpayers", "60", "--months", "24", "--rows", "40"});
    QVERIFY2(gen.exit_code == 0, qPrintable(gen.err));
    test::CreateCurrentDatabase(inteiro);
    const test::ProcessResult all = Import({"--db", inteiro, grande});
    QVERIFY2(all.exit_code == 0, qPrintable(all.err));
  }
  const QStringList todos = Retornos(inteiro);
  QCOMPARE(todos.size(), 1440);

  QTemporaryDir tmp;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", tmp.path());
  p.setProcessEnvironment(env);
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program_, {"--component-dir", dir_.filePath(QStringLiteral("componente-sinal%1").arg(signal)), "--db", db_, grande});
  QVERIFY(p.waitForStarted());
  // The rollback journal beside the current database: the import is writing.
  QElapsedTimer relógio;
  relógio.start();
  while (!QFile::exists(db_ + "-journal") && p.state() == QProcess::Running && relógio.elapsed() < 120000) {
    QThread::usleep(500);
  }
  QVERIFY2(p.state() == QProcess::Running, "the import ended before the signal could be sent");
  ::kill(static_cast<pid_t>(p.processId()), signal);
  QVERIFY(p.waitForFinished(120000));
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QVERIFY2(p.exitCode() == status, qPrintable(QString::number(p.exitCode()) + p.readAllStandardError()));
  QVERIFY(p.readAllStandardOutput().contains("Resumo: "));

  // What was imported is whole, each return as the whole import has it.
  const QStringList parte = Retornos(db_);
  QVERIFY2(parte.size() < todos.size(), qPrintable(QString::number(parte.size())));
  for (const QString& r : parte) QVERIFY2(todos.contains(r), qPrintable(r));
  QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
