;;; kevo.el --- Definitions and references of C and C++ code through KEVO  -*- lexical-binding: t; -*-

;; Copyright (C) 2026 KEVO maintainers

;; Author: KEVO maintainers <kevo@example.org>
;; Version: 1.0.0
;; Package-Requires: ((emacs "26.1"))
;; Keywords: tools, c, languages
;; URL: https://example.org/kevo

;; This file is not part of GNU Emacs.

;; Permission is hereby granted, free of charge, to any person obtaining a
;; copy of this software, to deal in it without restriction, under the
;; terms of the MIT license given in the package's copyright file.

;;; Commentary:

;; KEVO answers questions about C and C++ code from the database that zul,
;; its indexer, writes through libclang.  This package is an xref backend
;; that asks it, so that `xref-find-definitions' (M-.),
;; `xref-find-references' (M-?) and `xref-find-apropos' go through KEVO,
;; for the very entity the compiler saw at point (a call of a function, not
;; a struct of its name); `kevo-callers' and `kevo-callees' list the calls
;; of a function and those it makes; imenu lists the entities of the file;
;; and `kevo-index' runs zul in the background to bring the database up to
;; date.
;;
;; Turn the backend on in C and C++ buffers:
;;
;;   (add-hook 'c-mode-common-hook #'kevo-mode)
;;
;; The database is `kevo-database', else the environment variable KEVOBASE,
;; else the folder of the nearest ZULCS.DBF at or above the current file.
;; When a file that KEVO reports has changed since it was indexed, KEVO
;; exits with status 102 and the package warns that the index is out of
;; date.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(require 'seq)
(require 'xref)
(require 'imenu)

(defgroup kevo nil
  "Definitions and references of C and C++ code through KEVO."
  :group 'tools
  :prefix "kevo-")

(defcustom kevo-program "kevo"
  "The kevo program."
  :type 'string)

(defcustom kevo-zul-program "zul"
  "The zul program, the indexer that `kevo-index' runs."
  :type 'string)

(defcustom kevo-database nil
  "The database, named as kevo's option -f names it.
A base name (\"/data/proj\" reads /data/projCS.DBF and so on) or a
folder ending in a separator (\"/data/\" reads /data/ZULCS.DBF and so
on).  When nil, the environment variable KEVOBASE, else the folder of
the nearest ZULCS.DBF at or above `default-directory'."
  :type '(choice (const :tag "KEVOBASE or the nearest ZULCS.DBF" nil)
                 (string :tag "Base name")))

(defcustom kevo-index-root nil
  "The source tree that `kevo-index' indexes.
When nil, the folder the tables were written for (`kevo --root':
the folder that holds every file of the tree, the system and library
headers left out), else `default-directory'."
  :type '(choice (const :tag "Guess" nil) directory))

(defcustom kevo-index-on-stale nil
  "When non-nil, start `kevo-index' when the index is out of date."
  :type 'boolean)

(defconst kevo--found 101 "The exit status of kevo when it found something.")
(defconst kevo--stale 102 "The exit status of kevo when a listed file changed.")

(defvar kevo--index-process nil "The running zul process of `kevo-index'.")

(defun kevo-database ()
  "The database base name for kevo's option -f, or nil for its default."
  (or (and kevo-database (not (string-empty-p kevo-database)) kevo-database)
      (let ((base (getenv "KEVOBASE")))
        (and base (not (string-empty-p base)) base))
      (let ((folder (locate-dominating-file default-directory "ZULCS.DBF")))
        (and folder (file-name-as-directory (expand-file-name folder))))))

;; The kevo server: one "kevo --serve" process answers question after
;; question, each a JSON line [ID, ARGUMENTS], each answer a JSON line
;; [ID, {"status": S, "out": TEXT, "err": TEXT}], so that a question costs
;; no process start.  It is started at the first question, started again
;; when it has ended or `kevo-program' changed, and not started again for a
;; program that never answered (an older kevo); then, and when
;; `kevo-serve' is nil, kevo runs for each question.

(defcustom kevo-serve t
  "When non-nil, questions go to one kevo server that keeps running."
  :type 'boolean)

(defcustom kevo-serve-timeout 60
  "Seconds to wait for the kevo server's answer before running kevo alone."
  :type 'number)

(defvar kevo--server nil "The kevo server process, or nil.")
(defvar kevo--server-refused nil "The programs whose server never answered.")
(defvar kevo--server-id 0 "The number of the last question sent to the server.")

(defun kevo--server-stop ()
  "Stop the kevo server, and the pipe that took its standard error."
  (when kevo--server
    (let ((buffer (process-buffer kevo--server))
          (errors (process-get kevo--server 'kevo-errors)))
      (delete-process kevo--server)
      (when (process-live-p errors) (delete-process errors))
      (when (buffer-live-p buffer) (kill-buffer buffer)))
    (setq kevo--server nil)))

(defun kevo--server-process ()
  "The running kevo server, started when needed; nil when there is none."
  (if (or (not kevo-serve) (member kevo-program kevo--server-refused))
      (progn (kevo--server-stop) nil)
    (when (and kevo--server
               (or (not (process-live-p kevo--server))
                   (not (equal (process-get kevo--server 'kevo-program) kevo-program))))
      (kevo--server-stop))
    (or kevo--server
        (let ((errors (make-pipe-process :name "kevo-server errors"
                                         :buffer (get-buffer-create " *kevo-server-errors*")
                                         :noquery t))
              (buffer (generate-new-buffer " *kevo-server*")))
          (condition-case nil
              (let ((process (make-process :name "kevo-server"
                                           :buffer buffer
                                           :command (list kevo-program "--serve")
                                           :connection-type 'pipe
                                           :coding 'utf-8-unix
                                           :noquery t
                                           :stderr errors)))
                (process-put process 'kevo-program kevo-program)
                (process-put process 'kevo-errors errors)
                (setq kevo--server process))
            (error (delete-process errors)
                   (kill-buffer buffer)
                   (push kevo-program kevo--server-refused)
                   nil))))))

;; json.el's settings, bound around its reader where Emacs has no native parser.
(defvar json-array-type)
(defvar json-object-type)
(defvar json-key-type)
(declare-function json-read-from-string "json" (string))

(defun kevo--json-decode (text)
  "The value of the JSON TEXT: arrays as vectors, objects as alists."
  (if (fboundp 'json-parse-string)
      (json-parse-string text :object-type 'alist)
    (require 'json)
    (let ((json-array-type 'vector) (json-object-type 'alist) (json-key-type 'symbol))
      (json-read-from-string text))))

(defun kevo--served (args)
  "Ask the kevo server ARGS; (STATUS OUT ERR), or nil when it did not answer."
  (let ((process (kevo--server-process)))
    (when process
      (let* ((id (setq kevo--server-id (1+ kevo--server-id)))
             (buffer (process-buffer process))
             (deadline (+ (float-time) kevo-serve-timeout))
             (answer
              (condition-case nil
                  (progn
                    (with-current-buffer buffer (erase-buffer))
                    (process-send-string
                     process (concat "[" (number-to-string id) ",["
                                     (mapconcat (lambda (arg) (kevo--json-string arg)) args ",")
                                     "]]\n"))
                    (while (and (process-live-p process)
                                (< (float-time) deadline)
                                (not (with-current-buffer buffer
                                       (goto-char (point-min))
                                       (search-forward "\n" nil t))))
                      (accept-process-output process 0.05 nil t))
                    (let ((value (with-current-buffer buffer
                                   (goto-char (point-min))
                                   (and (search-forward "\n" nil t)
                                        (kevo--json-decode (buffer-substring (point-min) (point)))))))
                      (and (vectorp value) (= (length value) 2) (eql (aref value 0) id)
                           (let ((fields (aref value 1)))
                             (and (integerp (alist-get 'status fields))
                                  (stringp (alist-get 'out fields))
                                  (stringp (alist-get 'err fields))
                                  (list (alist-get 'status fields)
                                        (alist-get 'out fields)
                                        (alist-get 'err fields)))))))
                (error nil))))
        (if answer
            (process-put process 'kevo-answered t)
          (unless (process-get process 'kevo-answered)
            (push kevo-program kevo--server-refused))
          (kevo--server-stop))
        answer))))

(defun kevo--json-string (text)
  "TEXT as a JSON string."
  (concat "\""
          (replace-regexp-in-string
           "[\"\\[:cntrl:]]"
           (lambda (c) (if (member c '("\"" "\\")) (concat "\\" c) (format "\\u%04x" (aref c 0))))
           text t t)
          "\""))

(defun kevo--run-alone (argv)
  "Run kevo with ARGV for this question alone; (STATUS OUT ERR)."
  (let ((errors (make-temp-file "kevo-errors")))
    (unwind-protect
        (with-temp-buffer
          (let ((status (apply #'call-process kevo-program nil (list t errors) nil argv)))
            (unless (integerp status)
              (user-error "KEVO: %s did not run: %s" kevo-program status))
            (list status (buffer-string)
                  (with-temp-buffer
                    (insert-file-contents errors)
                    (buffer-string)))))
      (delete-file errors))))

(defun kevo--lines (text)
  "The lines of TEXT, without empty ones and carriage returns."
  (mapcar (lambda (line) (string-trim-right line "\r")) (split-string text "\n" t)))

(defun kevo--run (&rest args)
  "Run kevo on the database with ARGS.
Return a list of the exit status, the output lines and what kevo wrote
to standard error (its messages: a place that names nothing, a database
that cannot be opened), trimmed.  The question goes to the kevo server,
whose database is named by its whole path; when it does not answer, kevo
runs for the question alone."
  (let* ((base (kevo-database))
         (answer (or (kevo--served (cons (concat "-f" (expand-file-name (or base default-directory))) args))
                     (kevo--run-alone (append (and base (list (concat "-f" base))) args)))))
    (list (nth 0 answer) (kevo--lines (nth 1 answer)) (string-trim (nth 2 answer)))))

(defun kevo--tables-file ()
  "The first table of the database, ZULCS.DBF or NAMECS.DBF."
  (let ((base (kevo-database)))
    (cond ((null base) (expand-file-name "ZULCS.DBF"))
          ((string-match-p "[/\\]\\'" base) (concat base "ZULCS.DBF"))
          (t (concat base "CS.DBF")))))

(defun kevo--changed-files (files)
  "Which of FILES changed, as the warning says it.
Those written since the tables are named (kevo compares each file's time
and size with what zul recorded; the add-on compares the file's time with
the tables')."
  (let* ((written (file-attribute-modification-time (file-attributes (kevo--tables-file))))
         (changed (and written
                       (seq-filter (lambda (file)
                                     (let ((time (file-attribute-modification-time (file-attributes file))))
                                       (and time (not (time-less-p time written)))))
                                   (delete-dups (mapcar #'expand-file-name files))))))
    (cond ((null changed) "a listed file changed")
          ((null (cdr changed)) (format "%s changed" (abbreviate-file-name (car changed))))
          (t (format "%s and %d other listed file%s changed" (abbreviate-file-name (car changed))
                     (1- (length changed)) (if (cddr changed) "s" ""))))))

(defun kevo--warn-if-stale (status &optional files)
  "Warn when STATUS says that the index is out of date.
FILES are the files of the places listed."
  (when (eql status kevo--stale)
    (message "KEVO: the index is out of date: %s since zul indexed it (M-x kevo-index updates it)"
             (kevo--changed-files files))
    (when (and kevo-index-on-stale (not (process-live-p kevo--index-process)))
      (kevo-index))))

(defun kevo--line-text (file line cache)
  "The text of LINE of FILE, trimmed; CACHE holds the files read so far."
  (let ((lines (or (gethash file cache)
                   (puthash file
                            (if (file-readable-p file)
                                (with-temp-buffer
                                  (insert-file-contents file)
                                  (vconcat (split-string (buffer-string) "\n")))
                              [])
                            cache))))
    (if (and (> line 0) (<= line (length lines)))
        (string-trim (aref lines (1- line)))
      "")))

(defun kevo--xrefs (places)
  "Xref items for PLACES, a list of (FILE . LINE), without repeats."
  (let ((cache (make-hash-table :test #'equal))
        (seen (make-hash-table :test #'equal))
        items)
    (dolist (place places)
      (unless (gethash place seen)
        (puthash place t seen)
        (push (xref-make (kevo--line-text (car place) (cdr place) cache)
                         (xref-make-file-location (car place) (cdr place) 0))
              items)))
    (nreverse items)))

(defun kevo--option-like-p (pattern)
  "Whether kevo would read PATTERN as an option (-o writes a file).
No name begins with \"-\", so such a pattern is never passed."
  (string-prefix-p "-" pattern))

(defun kevo--locations (pattern)
  "The locations of the symbols matching PATTERN, through batch mode.
Warn when the index is out of date.  Return a list of (FILE . LINE)."
  (when (kevo--option-like-p pattern)
    (user-error "KEVO: a pattern cannot begin with \"-\""))
  (cl-destructuring-bind (status lines _errors) (kevo--run "-b%d:%s" pattern)
    (let ((places (delq nil (mapcar (lambda (line)
                                      (and (string-match "\\`\\([0-9]+\\):\\(.+\\)\\'" line)
                                           (cons (match-string 2 line)
                                                 (string-to-number (match-string 1 line)))))
                                    lines))))
      (kevo--warn-if-stale status (mapcar #'car places))
      places)))

(defun kevo--answer (lines)
  "Xref items of the place lines of a kevo answer in LINES.
Each line \"PATH:LINE: TEXT\" gives an item whose summary is TEXT;
headings (\"# ...\") and messages are left out."
  (delq nil (mapcar (lambda (line)
                      (and (string-match "\\`\\(.+?\\):\\([0-9]+\\): \\(.*\\)\\'" line)
                           (xref-make (match-string 3 line)
                                      (xref-make-file-location
                                       (match-string 1 line)
                                       (string-to-number (match-string 2 line)) 0))))
                    lines)))

(defun kevo--target (identifier)
  "The arguments that name the entity of IDENTIFIER for kevo.
An identifier taken at point carries its place: the entity declared or
referred to there (--at FILE:LINE:COLUMN NAME).  Any other is a pattern."
  (let ((place (get-text-property 0 'kevo-place identifier))
        (name (substring-no-properties identifier)))
    (cond (place (list "--at" place name))
          ((kevo--option-like-p name)
           (user-error "KEVO: a pattern cannot begin with \"-\""))
          (t (list name)))))

(defun kevo--ask (option identifier)
  "Ask kevo OPTION (\"--refs\" ...) about IDENTIFIER; xref items.
Warn when the index is out of date.  When nothing is found and kevo
said why (no entity matches, the database cannot be opened), signal
that as a `user-error'."
  (cl-destructuring-bind (status lines errors)
      (apply #'kevo--run option (kevo--target identifier))
    (let ((items (kevo--answer lines)))
      (when (and (null items) (not (string-empty-p errors)))
        (user-error "KEVO: %s" (string-remove-prefix "kevo: " errors)))
      (kevo--warn-if-stale status (mapcar (lambda (item) (xref-location-group (xref-item-location item)))
                                          items))
      items)))

(defun kevo--names (prefix)
  "The names of the symbols that begin with PREFIX."
  (cl-destructuring-bind (status lines _errors)
      (if (kevo--option-like-p prefix) '(100 nil "") (kevo--run (concat prefix "*")))
    (and (eql status kevo--found)
         (delete-dups
          (delq nil (mapcar (lambda (line)
                              (and (string-match "\\`\\(.+?\\): " line)
                                   (match-string 1 line)))
                            lines))))))

;;;###autoload
(defun kevo-xref-backend ()
  "The KEVO backend for `xref-backend-functions'.
It answers when a database is found, and leaves the question to the
next backend otherwise."
  (let ((base (kevo-database)))
    (and (or base (file-exists-p "ZULCS.DBF"))
         (executable-find kevo-program)
         'kevo)))

(defun kevo--identifier-at-point ()
  "The C or C++ name at point, carrying its place as `kevo-place'."
  (let ((bounds (bounds-of-thing-at-point 'symbol))
        (file (buffer-file-name)))
    (when bounds
      (let ((name (buffer-substring-no-properties (car bounds) (cdr bounds))))
        (if (not file)
            name
          (propertize name 'kevo-place
                      (format "%s:%d:%d" (file-truename file)
                              (line-number-at-pos (car bounds))
                              ;; The byte column, 1-based, as kevo counts it.
                              (1+ (string-bytes (buffer-substring-no-properties
                                                 (line-beginning-position) (point)))))))))))

(cl-defmethod xref-backend-identifier-at-point ((_backend (eql kevo)))
  "The C or C++ name at point, with its place."
  (kevo--identifier-at-point))

(cl-defmethod xref-backend-definitions ((_backend (eql kevo)) identifier)
  "The definition of the entity IDENTIFIER names: the one at its place."
  (kevo--ask "--def" identifier))

(cl-defmethod xref-backend-references ((_backend (eql kevo)) identifier)
  "The places that refer to the entity IDENTIFIER names, the compiler's own.
Each shows its access and the function it stands in."
  (kevo--ask "--refs" identifier))

(cl-defmethod xref-backend-apropos ((_backend (eql kevo)) pattern)
  "The symbols whose names hold PATTERN.
A pattern with a star is KEVO's own: Vec* for a prefix, *tor for a
substring."
  (kevo--xrefs (kevo--locations (if (string-match-p "\\*" pattern)
                                    pattern
                                  (concat "*" pattern)))))

(cl-defmethod xref-backend-identifier-completion-table ((_backend (eql kevo)))
  "The names KEVO knows, looked up by their prefix."
  (completion-table-dynamic #'kevo--names))

(defun kevo--show (items what)
  "Show the xref ITEMS in an xref buffer; WHAT names them in a message."
  (unless items
    (user-error "KEVO: no %s" what))
  (if (fboundp 'xref-show-xrefs)
      (xref-show-xrefs (lambda () items) nil)
    (with-no-warnings (xref--show-xrefs items nil))))

(defun kevo--xref-identifier-at-point ()
  "In an xref buffer, the C or C++ name at point in an item's text.
It carries the item's place (FILE:LINE) as `kevo-place'.  Nil on a
file's heading, a line number, or what is not a name."
  (let* ((item (and (fboundp 'xref--item-at-point) (xref--item-at-point)))
         (location (and item (xref-item-location item)))
         (name (thing-at-point 'symbol t)))
    (when (and (xref-file-location-p location)
               name
               (string-match-p "\\`[A-Za-z_][A-Za-z0-9_]*\\'" name)
               ;; Point is in the item's text, past its line number.
               (> (point) (save-excursion
                            (forward-line 0)
                            (skip-chars-forward " \t0-9:")
                            (point))))
      (propertize name 'kevo-place
                  (format "%s:%d" (file-truename (xref-file-location-file location))
                          (xref-file-location-line location))))))

(defun kevo--read-target (prompt)
  "The identifier at point, or with a prefix argument one read with PROMPT.
In an xref buffer, the name at point in an item's text, at the item's
place; elsewhere without a file, or on no name, one read with PROMPT."
  (or (and (not current-prefix-arg)
           (if (derived-mode-p 'xref--xref-buffer-mode)
               (kevo--xref-identifier-at-point)
             (and (buffer-file-name) (kevo--identifier-at-point))))
      (read-string prompt (and (buffer-file-name) (thing-at-point 'symbol t)))))

;;;###autoload
(defun kevo-callers (identifier)
  "List the calls of the function IDENTIFIER names, grouped by caller.
Interactively the entity at point; with a prefix argument, a pattern."
  (interactive (list (kevo--read-target "Callers of: ")))
  (kevo--show (kevo--ask "--callers" identifier) (format "callers of %s" identifier)))

;;;###autoload
(defun kevo-callees (identifier)
  "List the calls that the function IDENTIFIER names makes.
Interactively the entity at point; with a prefix argument, a pattern."
  (interactive (list (kevo--read-target "Calls from: ")))
  (kevo--show (kevo--ask "--callees" identifier) (format "calls from %s" identifier)))

(defun kevo-imenu-create-index ()
  "The entities the file declares, from kevo --outline, for imenu.
Each is named by its kind and name, indented by its containers."
  (let ((file (buffer-file-name)))
    (when file
      (cl-destructuring-bind (_status lines _errors) (kevo--run "--outline" (file-truename file))
        (save-excursion
          (delq nil (mapcar (lambda (line)
                              (when (string-match "\\`.+?:\\([0-9]+\\): \\(.*\\)\\'" line)
                                (goto-char (point-min))
                                (forward-line (1- (string-to-number (match-string 1 line))))
                                (cons (match-string 2 line) (point-marker))))
                            lines)))))))

(defvar-local kevo--saved-imenu-function nil
  "The buffer's `imenu-create-index-function' before `kevo-mode'.")

;;;###autoload
(define-minor-mode kevo-mode
  "Find definitions and references through KEVO.
The KEVO backend comes first in `xref-backend-functions' of the buffer,
so that \\[xref-find-definitions], \\[xref-find-references] and
`xref-find-apropos' ask KEVO, for the entity at point's place; imenu
lists the entities of the file."
  :lighter " KEVO"
  (if kevo-mode
      (progn
        (add-hook 'xref-backend-functions #'kevo-xref-backend nil t)
        (unless (eq imenu-create-index-function #'kevo-imenu-create-index)
          (setq kevo--saved-imenu-function imenu-create-index-function))
        (setq-local imenu-create-index-function #'kevo-imenu-create-index))
    (remove-hook 'xref-backend-functions #'kevo-xref-backend t)
    (when (eq imenu-create-index-function #'kevo-imenu-create-index)
      (setq-local imenu-create-index-function
                  (or kevo--saved-imenu-function #'imenu-default-create-index-function)))))

(defun kevo--indexed-root ()
  "The folder the tables were written for, or nil.
It is `kevo --root': the folder that holds every file of the tree; the
system and library headers the tables list have no say."
  (cl-destructuring-bind (status lines _errors) (kevo--run "--root")
    (and (eql status kevo--found) lines (car lines))))

;;;###autoload
(defun kevo-index (&optional root)
  "Run zul on ROOT in the background, into the database KEVO reads.
Its output goes to the buffer *kevo-index*.  Without ROOT, or
interactively without a prefix argument, the tree is
`kevo-index-root', else the folder the tables were written for, else
`default-directory'."
  (interactive
   (list (and current-prefix-arg
              (read-directory-name "Index the tree: "))))
  (when (process-live-p kevo--index-process)
    (user-error "KEVO: zul is already running"))
  (let* ((root (expand-file-name
                (or root kevo-index-root (kevo--indexed-root) default-directory)))
         (base (kevo-database))
         (buffer (get-buffer-create "*kevo-index*"))
         (command (append (list kevo-zul-program)
                          (and base (list "-f" base))
                          (list (directory-file-name root)))))
    (with-current-buffer buffer
      (let ((inhibit-read-only t))
        (erase-buffer)
        (insert (format "Indexing %s: %s\n\n" root (mapconcat #'shell-quote-argument command " "))))
      (special-mode))
    (display-buffer buffer)
    (setq kevo--index-process
          (make-process :name "zul"
                        :buffer buffer
                        :command command
                        :connection-type 'pipe
                        :filter #'kevo--index-filter
                        :sentinel #'kevo--index-sentinel))
    (message "KEVO: indexing %s with zul" root)
    kevo--index-process))

(defun kevo--index-filter (process output)
  "Insert OUTPUT of the zul PROCESS at the end of its buffer."
  (when (buffer-live-p (process-buffer process))
    (with-current-buffer (process-buffer process)
      (let ((inhibit-read-only t))
        (save-excursion
          (goto-char (point-max))
          (insert output))))))

(defun kevo--index-sentinel (process _event)
  "Report how the zul PROCESS ended."
  (when (memq (process-status process) '(exit signal))
    (let ((status (process-exit-status process)))
      (when (buffer-live-p (process-buffer process))
        (with-current-buffer (process-buffer process)
          (let ((inhibit-read-only t))
            (goto-char (point-max))
            (insert (format "\nzul exited with status %d: %s\n" status
                            (pcase status
                              (0 "the database is up to date")
                              (1 "the database was written; some files had errors")
                              (_ "nothing was written")))))))
      (message "KEVO: %s" (pcase status
                            (0 "index updated")
                            (1 "index updated, some files had errors (see *kevo-index*)")
                            (_ "zul failed, the index is unchanged (see *kevo-index*)"))))))

(provide 'kevo)
;;; kevo.el ends here
